# The SF3 decoder: libogg and libvorbis (with vorbisfile), linked statically
# into whatever carries the plug-in's objects (target ostra_vorbis).
#  - Linux: Debian's static archives (libogg-dev, libvorbis-dev).
#  - Windows: Debian has no mingw build, so the upstream sources of Debian's
#    packages (fetched into .deps by tools/setup-debian.sh) are compiled here,
#    with the flags Debian's build uses (-O2 -ffast-math -fsigned-char), so
#    that both decode to the same samples.
set(OSTRA_OGG_SOURCE "${CMAKE_SOURCE_DIR}/.deps/libogg" CACHE PATH "libogg sources (Windows)")
set(OSTRA_VORBIS_SOURCE "${CMAKE_SOURCE_DIR}/.deps/libvorbis" CACHE PATH "libvorbis sources (Windows)")

if(WIN32)
    if(NOT EXISTS ${OSTRA_OGG_SOURCE}/src/framing.c OR NOT EXISTS ${OSTRA_VORBIS_SOURCE}/lib/vorbisfile.c)
        message(FATAL_ERROR "libogg/libvorbis sources not found in .deps; run tools/setup-debian.sh")
    endif()
    # libogg's configure writes this header; its types are fixed here.
    set(OSTRA_OGG_CONFIG ${CMAKE_BINARY_DIR}/ogg-config/ogg/config_types.h)
    file(WRITE ${OSTRA_OGG_CONFIG}.in
"#ifndef __CONFIG_TYPES_H__
#define __CONFIG_TYPES_H__
#include <stdint.h>
typedef int16_t ogg_int16_t;
typedef uint16_t ogg_uint16_t;
typedef int32_t ogg_int32_t;
typedef uint32_t ogg_uint32_t;
typedef int64_t ogg_int64_t;
typedef uint64_t ogg_uint64_t;
#endif
")
    configure_file(${OSTRA_OGG_CONFIG}.in ${OSTRA_OGG_CONFIG} COPYONLY)
    set(OSTRA_VORBIS_LIB_SOURCES analysis bitrate block codebook envelope floor0 floor1 info lookup
        lpc lsp mapping0 mdct psy registry res0 sharedbook smallft synthesis window vorbisfile)
    list(TRANSFORM OSTRA_VORBIS_LIB_SOURCES PREPEND ${OSTRA_VORBIS_SOURCE}/lib/)
    list(TRANSFORM OSTRA_VORBIS_LIB_SOURCES APPEND .c)
    add_library(ostra_vorbis STATIC
        ${OSTRA_OGG_SOURCE}/src/framing.c ${OSTRA_OGG_SOURCE}/src/bitwise.c ${OSTRA_VORBIS_LIB_SOURCES})
    target_include_directories(ostra_vorbis SYSTEM PUBLIC
        ${CMAKE_BINARY_DIR}/ogg-config ${OSTRA_OGG_SOURCE}/include ${OSTRA_VORBIS_SOURCE}/include)
    target_include_directories(ostra_vorbis PRIVATE ${OSTRA_VORBIS_SOURCE}/lib)
    # Their own flags, not the project's warnings.
    target_compile_options(ostra_vorbis PRIVATE -w -O2 -ffast-math -fsigned-char -D_REENTRANT)
else()
    find_path(OSTRA_VORBIS_INCLUDE vorbis/vorbisfile.h REQUIRED)
    foreach(lib vorbisfile vorbis ogg)
        find_library(OSTRA_${lib}_ARCHIVE NAMES lib${lib}.a REQUIRED)
    endforeach()
    add_library(ostra_vorbis INTERFACE)
    target_include_directories(ostra_vorbis SYSTEM INTERFACE ${OSTRA_VORBIS_INCLUDE})
    target_link_libraries(ostra_vorbis INTERFACE
        ${OSTRA_vorbisfile_ARCHIVE} ${OSTRA_vorbis_ARCHIVE} ${OSTRA_ogg_ARCHIVE} m)
endif()
