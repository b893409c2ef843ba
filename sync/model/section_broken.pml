/* The lock of section.pml with a fault planted: the leave frees the word
   but never wakes a sleeper. The checker must report a thread asleep for
   good (an invalid end state); check.sh fails if it does not. */

#define NO_WAKE
#include "section.pml"
