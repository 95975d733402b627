/* Schema seed structs: pointer-to-pointer members, mixed scalar widths, an odd-length byte array. */
typedef struct { void **colorant; void **unknownThing; int n; } Holder;
typedef struct { short s; unsigned char flags[3]; long l; float f; } Mixed;
