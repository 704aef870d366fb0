#include "cli/einstieg.h"

int main(int argc, char** argv) {
    return Einstieg::main(argc, argv);
}
