// The run-length and mode codes of ITU-T T.4 and T.6, and the lookup tables
// built from them once per process.
#include "imagefiles/codecs/ccitt_tables.h"

#include <cstring>
#include <mutex>

namespace ccitt {
namespace {

// Terminating codes for runs 0..63.
const char* const kWhiteTerm[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};
const char* const kBlackTerm[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};
// Make-up codes for runs 64..1728 (step 64).
const char* const kWhiteMakeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};
const char* const kBlackMakeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};
// Extended make-up codes for runs 1792..2560, shared by both colours.
const char* const kExtendedMakeup[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};

// Pairs a mode code's bit string with the Mode it decodes to; Build spreads each one over a run of
// entries in the mode lookup table.
struct ModeCode {
  const char* bits;
  Mode mode;
};
const ModeCode kModeCodes[] = {
    {"0001", kModePass},   {"001", kModeHorizontal},   {"1", kModeV0},    {"011", kModeVR1},
    {"000011", kModeVR2},  {"0000011", kModeVR3},      {"010", kModeVL1}, {"000010", kModeVL2},
    {"0000010", kModeVL3}, {"0000001", kModeExtension}};

// Builds the right-aligned code by shifting in one bit per character, most significant first, and
// counts the characters as its length; a string of up to 16 characters fits the 16-bit code.
RunCode Parse(const char* bits, int run) {
  RunCode c{0, 0, static_cast<uint16_t>(run)};
  for (const char* p = bits; *p; ++p) {
    c.code = static_cast<uint16_t>((c.code << 1) | (*p == '1'));
    ++c.length;
  }
  return c;
}

// Every index whose top bits equal the code decodes to it.
void AddRun(RunEntry* table, const RunCode& c) {
  // The code fills the top c.length bits of a kRunLookupBits-bit index, and every combination of
  // the low bits maps to it, so a 4-bit code fills 1 << 9 = 512 entries; codes must be at most
  // kRunLookupBits long for the shift to stay non-negative.
  int shift = kRunLookupBits - c.length;
  for (int low = 0; low < (1 << shift); ++low) {
    RunEntry& e = table[(c.code << shift) | low];
    e.run = c.run;
    e.length = c.length;
  }
}

void Build(Tables& t) {
  // Zeroing first leaves length 0, the invalid marker, in every run entry no code covers, and
  // leaves index 0 of both make-up arrays empty because make-up codes start at index 1.
  std::memset(&t, 0, sizeof t);
  for (int i = 0; i < 64; ++i) {
    t.whiteTerm[i] = Parse(kWhiteTerm[i], i);
    t.blackTerm[i] = Parse(kBlackTerm[i], i);
    AddRun(t.white, t.whiteTerm[i]);
    AddRun(t.black, t.blackTerm[i]);
  }
  for (int i = 0; i < 27; ++i) {
    // Index i + 1 equals run / 64, so run 128 lands at index 2, matching the run >> 6 lookup that
    // RunBits uses.
    t.whiteMakeup[i + 1] = Parse(kWhiteMakeup[i], (i + 1) * 64);
    t.blackMakeup[i + 1] = Parse(kBlackMakeup[i], (i + 1) * 64);
    AddRun(t.white, t.whiteMakeup[i + 1]);
    AddRun(t.black, t.blackMakeup[i + 1]);
  }
  for (int i = 0; i < 13; ++i) {
    // Extended codes continue the run / 64 indexing, from 1792 / 64 = 28 to 2560 / 64 = 40, and
    // the same code goes into both colours' arrays and decode tables.
    RunCode c = Parse(kExtendedMakeup[i], 1792 + i * 64);
    t.whiteMakeup[28 + i] = c;
    t.blackMakeup[28 + i] = c;
    AddRun(t.white, c);
    AddRun(t.black, c);
  }
  // EOL goes into both run tables with run kRunEOL, so it is found whichever colour's table is
  // being read.
  RunCode eol = Parse("000000000001", kRunEOL);
  AddRun(t.white, eol);
  AddRun(t.black, eol);
  // Indexed by Mode value: zero for the non-vertical modes, +1..+3 for the right vertical modes
  // and -1..-3 for the left ones, in enum order.
  static const int8_t kDelta[] = {0, 0, 0, 0, 1, 2, 3, -1, -2, -3, 0, 0};
  // Every entry starts invalid; indexes no mode code covers keep accept 255, and the memset has
  // left their mode as kModeInvalid.
  for (ModeEntry& e : t.modes) e.accept = 255;  // invalid
  for (const ModeCode& m : kModeCodes) {
    RunCode c = Parse(m.bits, 0);
    // The same prefix fill as AddRun over kModeLookupBits bits: a 3-bit code fills 1 << 4 = 16 of
    // the 128 entries.
    int shift = kModeLookupBits - c.length;
    // Extension entries keep their mode and length but get accept 255, the same value invalid
    // entries carry.
    const uint8_t accept = m.mode == kModeExtension ? 255 : c.length;
    for (int low = 0; low < (1 << shift); ++low) {
      t.modes[(c.code << shift) | low] = ModeEntry{m.mode, c.length, kDelta[m.mode], accept};
    }
  }
}

}  // namespace

const Tables& GetTables() {
  // A function-local static is initialised once, even when several threads make the first call
  // together; the tables are never freed, so the returned reference stays valid until exit.
  static Tables* tables = [] {
    auto* t = new Tables;  // lives until process exit
    Build(*t);
    return t;
  }();
  return *tables;
}

}  // namespace ccitt
