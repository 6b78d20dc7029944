// brannox, the desktop flasher.

#include "WindowProgram.h"

int main(int argc, char** argv)
{
    return WindowProgram::run(argc, argv);
}
