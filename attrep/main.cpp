/*
 * Hands the command line and this program's table function to the harness.
 */
#include "attrep/osprey.hpp"

int main(int argc, char** argv) {
    return aviary::harness::programMain(aviary::attrep::ospreyProgram, argc, argv);
}
