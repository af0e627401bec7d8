/*
 * Hands the command line to the shared harness driver, with heron's program.
 */
#include "ortho/heron.hpp"

int main(int argc, char** argv) {
    return aviary::harness::programMain(aviary::ortho::heronProgram, argc, argv);
}
