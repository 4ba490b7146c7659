# Writes a C++ source holding a text file as one string_view, so that a
# program carries a file kept in the source tree (ostra's pin notes and
# patch schema). Run as: cmake -DIN=file -DOUT=file.cpp -DNAME=symbol -P embed_text.cmake
file(READ ${IN} text)
file(WRITE ${OUT} "// Generated from ${IN}; edit that file.\n#include <string_view>\n\nnamespace ostra::cli::embedded {\nextern const std::string_view ${NAME};\nconst std::string_view ${NAME} = R\"OSTRA_EMBED(${text})OSTRA_EMBED\";\n}  // namespace ostra::cli::embedded\n")
