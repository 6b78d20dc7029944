// kadrel, the console flasher.

#include "ConsoleProgram.h"

int main(int argc, char** argv)
{
    return ConsoleProgram::run(argc, argv);
}
