#ifndef DIAMOND_H
#define DIAMOND_H

#include <cstdint>

// Draws the outline of a diamond of asterisks of the given size on standard
// output: 2 * size - 1 rows, or nothing at all for a size of zero or less. A
// write that fails ends the drawing at once and leaves standard output's error
// indicator set.
void printHollowDiamond(std::int32_t size);

#endif
