/*
 * Program entry, handing everything to reelkeeper::run on the main thread.
 */
#include "lib.h"

int main() {
    reelkeeper::run();
    return 0;
}
