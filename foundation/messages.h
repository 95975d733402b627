// LIBRARY_MESSAGES: the numbered English message texts (printf formats) from
// which ERROR_RES and ERROR_OS take their texts, and the optional language
// catalogue that replaces some of them. The catalogue is a data file of
// "<number>=<text>" lines (UTF-8); a text is accepted only when its printf
// conversions are exactly those of the built-in text of that number.
#pragma once

#include <cstdarg>
#include <string>

// The message numbers.
enum LIBRARY_MESSAGE_ID : int {
  IDS_PROFILE_WRITE_ALIAS = 8500,
  IDS_PROFILE_WRITE = 18500,
  IDS_CANNOT_START_HELP = 18501,
  IDS_DISK_FULL = 18502,
  IDS_BECAUSE = 18503,
  IDS_NO_MEMORY = 18504,
  IDS_DEST_NAME_TOO_LONG = 18505,
  IDS_PATH_NOT_FOUND = 18506,
  IDS_TOO_MANY_OPEN_FILES = 18507,
  IDS_NO_WRITE_RIGHTS = 18508,
  IDS_INSUFFICIENT_MEMORY = 18509,
  IDS_INVALID_DRIVE = 18510,
  IDS_WRITE_PROTECTED = 18511,
  IDS_BAD_UNIT = 18512,
  IDS_NOT_READY = 18513,
  IDS_DISK_FAILED_CRC = 18514,
  IDS_DISK_FAILED_SEEK = 18515,
  IDS_DISK_FAILED_SECTOR = 18516,
  IDS_DISK_FAILED_WRITE = 18517,
  IDS_DISK_FAILED_READ = 18518,
  IDS_DISK_FAILED_GENERAL = 18519,
  IDS_OS_ERROR = 18520,
  IDS_OF_ERROR = 18521,
  IDS_FILE_NOT_FOUND = 18522,
  IDS_INTERNAL_ERROR = 18523,
  IDS_NO_FILE = 18524,
  IDS_ASSERT_FAILED = 18525,
  IDS_PATH_TOO_LONG = 18526,
  IDS_STRING_TOO_LONG = 18527,
  IDS_CANNOT_CREATE_FILE = 18528,
  IDS_NO_PARENT_FOLDER = 18529,
  IDS_CANNOT_CREATE_FOLDER = 18530,
  IDS_CANNOT_FIND_FILE = 18531,
  IDS_CANNOT_WRITE_FILE = 18532,
  IDS_CANNOT_READ_FILE = 18533,
  IDS_NOT_ENOUGH_MEMORY = 18534,
  IDS_CANNOT_FILL_LISTBOX = 18536,
  IDS_CANNOT_FILL_COMBO = 18537,
  IDS_CANNOT_FIND_PATH = 18538,
  IDS_CANNOT_START_APP = 18539,
  IDS_CANNOT_READ_REGISTRY = 18540,
  IDS_CCITT_FAILED = 18541,
  IDS_FILE_IN_USE = 18542,
  IDS_LOGON_FAILURE = 18543,
  IDS_NO_DATA = 18544,
  IDS_NOT_ENOUGH_DATA = 18545,
  IDS_IS_FOLDER = 18546,
  IDS_IS_FIFO = 18547,
  IDS_IS_CHARACTER_DEVICE = 18548,
  IDS_IS_BLOCK_DEVICE = 18549,
  IDS_IS_SOCKET = 18550,
  IDS_NOT_REGULAR_FILE = 18551,
};

struct LIBRARY_MESSAGE {
  int id;
  const char* text;
};

// The built-in table, in number order (8500 first).
extern const LIBRARY_MESSAGE LIBRARY_MESSAGES[];
extern const int LIBRARY_MESSAGE_COUNT;

// The built-in text of a number, or null.
const char* BuiltInMessage(int id);

// Loads text number id (the catalogue first, then the built-in table) into
// buffer (size bytes, cut on whole characters); returns buffer, unchanged
// when neither has the number.
char* LoadResString(int id, char* buffer, int size);

// The text of id (the catalogue first, then the built-in table; empty when
// neither has it) and that text formatted with the arguments, whole at any
// length (std::bad_alloc when memory is out).
std::string LoadResText(int id);
std::string FormatResTextV(int id, va_list args);
std::string FormatResText(int id, ...);

// Formats the text of id whole, then copies it into destination with
// SafeStrCopy, raise flag set (ERROR_RES 18527 when it does not fit).
void FormatResStringV(int id, char* destination, int size, va_list args);
void FormatResString(int id, char* destination, int size, ...);

// The language catalogue. SetLibraryMessageOverride refuses (false) a number
// without built-in text, a text whose conversions differ from it and a text
// with a field width or precision above 511 (no message needs a wider one).
bool SetLibraryMessageOverride(int id, const char* text);
// Reads a catalogue file; returns the number of texts accepted, -1 when the
// file cannot be read.
int LoadLibraryMessageCatalogue(const char* path);
void ClearLibraryMessageOverrides();
// Whether two printf formats have the same conversions in the same order.
bool SameFormatConversions(const char* a, const char* b);
