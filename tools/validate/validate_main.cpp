// ostra-validate: see validate.h.
#include "tools/validate/validate.h"

int main(int argc, char** argv) { return ostra::validate::runValidator(argc, argv); }
