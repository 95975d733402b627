// Job layout additions
typedef struct {
  VORK_PAIR origin;
  VORK_PAIR size;
  VORK_TYPE kind;
  int count;
  void **items;
} VORK_PANEL;
// Embeds four panels by value, each holding two VORK_PAIR members.
typedef struct { VORK_PANEL panels[4]; VORK_MARGINS margins; } VORK_SHEET;
