/* Schema seed typedefs: enums, tagged structs, zero-length arrays, an undeclared member type. */
typedef enum { RED, VORK_BLUE } Bad;
typedef struct { Missing m; } NoType;
typedef struct { int a[0]; } ZeroCount;
typedef struct { int a } NoSemicolon;
typedef struct Tagged { int a; } Tagged;
typedef struct { double d; } VORK_PAIR;
typedef struct { int a; } Good;
