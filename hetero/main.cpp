/*
 * Hands the kestrel program table and the command line to the shared programMain.
 */
#include "hetero/kestrel.hpp"

int main(int argc, char** argv) {
    return aviary::harness::programMain(aviary::hetero::kestrelProgram, argc, argv);
}
