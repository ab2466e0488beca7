/*
 * Supplies one function that returns zero, and includes a tools/sim header.
 */
#include "sim_peer.h"

int lowCall() { return 0; }
