/* extra types */
#include "nothing.h"
typedef struct { int A; double B[2]; } Foo;
/* VORK_GREEN follows the explicit 5, so it takes the value 6. */
typedef enum { VORK_RED, VORK_DARK_BLUE = 5, VORK_GREEN } Colour;
typedef struct { char *name; Foo foo; Colour c; } bar;
