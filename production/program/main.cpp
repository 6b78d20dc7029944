// bnxprod, the production-line flasher.

#include "ProductionProgram.h"

int main(int argc, char** argv)
{
    return ProductionProgram::run(argc, argv);
}
