// The colour palette and its file.
#include "imagefiles/palette/colour_palette.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include "foundation/data_file.h"
#include "foundation/ini_file.h"
#include "foundation/locks.h"
#include "foundation/log_file.h"
#include "foundation/strings.h"

namespace {

// Growth of the entry array when a stored plate does not fit.
constexpr int kGrowth = 50;

struct PALETTE {
  CRIT_SECTION lock;  // the palette lock: guards every field below
  std::vector<ColorPaletteEntry> entries VQ_GUARDED_BY(lock);
  // Counts the slots reserved for plates, which is not the vector's own capacity: it is set to the
  // file's count at load and grows by kGrowth when a store finds the entries filling it. After
  // loading 10 plates it is 10, and the eleventh store makes it 60.
  int capacity VQ_GUARDED_BY(lock) = 0;
  bool changed VQ_GUARDED_BY(lock) = false;
  // -1 means no revision is held. LoadFile keeps the entries when the file's revision equals this
  // value. SaveLocked writes this value plus one, so a palette that was never loaded saves
  // revision 0.
  int loadedRevision VQ_GUARDED_BY(lock) = -1;
  bool loadedOnce VQ_GUARDED_BY(lock) = false;
  std::string path VQ_GUARDED_BY(lock);  // empty: no palette file
  // Raised whenever the plates change (loaded, stored, forgotten).
  uint64_t generation VQ_GUARDED_BY(lock) = 0;
};

// Never destroyed, so the save at unload finds it whatever the order in
// which static objects are destroyed.
PALETTE& Palette() {
  static PALETTE* palette = new PALETTE;
  return *palette;
}

// Each plate's values live in a section named after the plate: "Cyan" gives "Plate(Cyan)". A name
// must therefore read back exactly, or its section is lost.
std::string SectionName(const char* name) { return std::string("Plate(") + name + ")"; }

// The ini file's path with its file name replaced by the palette's; empty
// when there is no ini file.
std::string PalettePath() {
  std::string path = g_ProgramIni.GetPath();
  if (path.empty()) return path;
  size_t slash = path.find_last_of("/\\");
  // "/etc/app/prog.ini" keeps "/etc/app/". An ini path with no slash leaves only the palette's
  // file name.
  path.resize(slash == std::string::npos ? 0 : slash + 1);
  return path + kColorPaletteFileName;
}

// A value read from the file, clamped to 0..1 (not a number gives 0).
double Fraction(float value) {
  if (!(value > 0.0f)) return 0.0;
  if (value >= 1.0f) return 1.0;
  return value;
}

// Clamps to one byte's range: 300 gives 255, and -5 gives 0.
int Byte(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

// True when a name stored in the file reads back unchanged: the file format
// turns line breaks into blanks and trims blanks, tabs, '=' and ':' at the
// end of a line.
bool NameFitsFile(const char* name) {
  size_t length = std::strlen(name);
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // A tab is 0x09, so it is rejected here along with every other control character. That is why
    // only ' ', '=' and ':' need checking at the end.
    if (c < 0x20 || c == 0x7F) return false;
  }
  char last = name[length - 1];
  return last != ' ' && last != '=' && last != ':';
}

// Returns 1 when plates were loaded, or when the held revision matches a file that has plates.
// Returns 0 otherwise. Plates without a name are skipped, so entries.size() can end below
// capacity.
int LoadFile(PALETTE& palette) VQ_REQUIRES(palette.lock) {
  palette.path = PalettePath();
  LogPrintf(g_Log, "Palette load");
  if (palette.path.empty()) return 0;
  CDataFile file;
  if (!file.Load(palette.path)) return 0;
  int revision = file.GetInt("Palette", "Revision", 0);
  int count = file.GetInt("Plates", "Count", 0);
  if (revision == palette.loadedRevision) return count > 0 ? 1 : 0;
  palette.entries.clear();
  palette.entries.shrink_to_fit();
  palette.capacity = 0;
  // A count of zero, a negative count or one above the limit leaves the palette empty. In that
  // case loadedRevision stays as it was and generation is not raised.
  if (count <= 0 || count > kMaxColorPaletteEntries) return 0;
  palette.entries.reserve(static_cast<size_t>(count));
  palette.capacity = count;
  palette.loadedRevision = revision;
  for (int i = 0; i < count; ++i) {
    ColorPaletteEntry entry{};
    std::string name = file.GetValue("Plates", std::to_string(i), "");
    SafeStrCopy(entry.name, name.c_str(), sizeof entry.name, false);
    // A plate without a name can be neither found nor written back.
    if (entry.name[0] == 0) continue;
    std::string section = SectionName(entry.name);
    entry.C = Fraction(file.GetFloat(section, "C", 0.0f));
    entry.M = Fraction(file.GetFloat(section, "M", 0.0f));
    entry.Y = Fraction(file.GetFloat(section, "Y", 0.0f));
    entry.K = Fraction(file.GetFloat(section, "K", 0.0f));
    entry.O = file.GetInt(section, "O", 0);
    // A loaded plate without "T" gets 1, while storeColorPaletteEntry always sets 3.
    entry.T = file.GetInt(section, "T", 1);
    entry.S = file.GetInt(section, "S", 0);
    palette.entries.push_back(entry);
  }
  palette.generation += 1;
  LogPrintf(g_Log, "Palette revision %d loaded", revision);
  return 1;
}

// The load of the first use; 1 at once afterwards. Never throws.
int LoadLocked(PALETTE& palette) VQ_REQUIRES(palette.lock) {
  if (palette.loadedOnce) return 1;
  // This is set before the load, so a failed or throwing load is not retried until
  // resetColorPalette clears it.
  palette.loadedOnce = true;
  try {
    return LoadFile(palette);
  } catch (const std::exception& error) {
    LogException(error);
  } catch (...) {
    LogUnknownException();
  }
  return 0;
}

int SaveLocked(PALETTE& palette) VQ_REQUIRES(palette.lock) {
  // When nothing was stored since the last load or save, the file is left untouched and the answer
  // is 1.
  if (!palette.changed) return 1;
  LogPrintf(g_Log, "Palette save");
  if (palette.path.empty()) return 0;
  CDataFile file(palette.path);  // keeps the keys the file holds
  palette.loadedRevision += 1;
  bool ok = file.SetInt("Revision", palette.loadedRevision, "", "Palette") &&
            file.SetInt("Count", static_cast<int>(palette.entries.size()), "", "Plates");
  // Names go under keys "0" to "n-1" of [Plates], which is how LoadFile reads them back by index.
  for (size_t i = 0; ok && i < palette.entries.size(); ++i)
    ok = file.SetValue(std::to_string(i), palette.entries[i].name, "", "Plates");
  for (size_t i = 0; ok && i < palette.entries.size(); ++i) {
    const ColorPaletteEntry& entry = palette.entries[i];
    std::string section = SectionName(entry.name);
    ok = file.SetInt("S", entry.S, "", section) &&
         file.SetFloat("C", static_cast<float>(entry.C), "", section) &&
         file.SetFloat("M", static_cast<float>(entry.M), "", section) &&
         file.SetFloat("Y", static_cast<float>(entry.Y), "", section) &&
         file.SetFloat("K", static_cast<float>(entry.K), "", section) &&
         file.SetInt("O", entry.O, "", section) && file.SetInt("T", entry.T, "", section);
  }
  if (!ok || !file.Save()) {
    file.Clear();  // nothing half-written is saved by the destructor
    return 0;
  }
  LogPrintf(g_Log, "Palette revision %d saved", palette.loadedRevision);
  palette.changed = false;
  return 1;
}

}  // namespace

// After the first call this answers 1 at once, whatever the first load returned.
int loadColorPalette() {
  PALETTE& palette = Palette();
  SCOPED_LOCK lock(palette.lock);
  return LoadLocked(palette);
}

int saveColorPalette() {
  try {
    PALETTE& palette = Palette();
    SCOPED_LOCK lock(palette.lock);
    return SaveLocked(palette);
  } catch (const std::exception& error) {
    LogException(error);
  } catch (...) {
    LogUnknownException();
  }
  return 0;
}

// Names are compared exactly, including case, and the first match wins. A null out only tests
// whether the name is present.
int findColorPaletteEntry(const char* name, ColorPaletteEntry* out) {
  if (name == nullptr) return 0;
  PALETTE& palette = Palette();
  SCOPED_LOCK lock(palette.lock);
  LoadLocked(palette);
  for (const ColorPaletteEntry& entry : palette.entries) {
    if (std::strcmp(entry.name, name) == 0) {
      if (out != nullptr) *out = entry;
      return 1;
    }
  }
  return 0;
}

// When flag bit 2 is set, a, b and c are read as light values and inverted: a = 255 gives C 0, a =
// 0 gives C 1, K is 0 and d is ignored. Otherwise all four bytes are divided by 255, so 128 gives
// about 0.502.
int storeColorPaletteEntry(const char* name, int a, int b, int c, int d, int opacity,
                           unsigned flags) {
  if (name == nullptr) return 0;
  ColorPaletteEntry entry{};
  SafeStrCopy(entry.name, name, sizeof entry.name, true);  // raises when longer than 127
  // A name that would not read back unchanged is refused before the lock is taken. The palette is
  // left unchanged.
  if (!NameFitsFile(entry.name)) return 0;
  entry.T = 3;
  entry.O = opacity;
  entry.S = (flags & 2) != 0 ? 1 : 0;
  if (entry.S != 0) {
    entry.C = (255 - Byte(a)) / 255.0;
    entry.M = (255 - Byte(b)) / 255.0;
    entry.Y = (255 - Byte(c)) / 255.0;
    entry.K = 0.0;
  } else {
    entry.C = Byte(a) / 255.0;
    entry.M = Byte(b) / 255.0;
    entry.Y = Byte(c) / 255.0;
    entry.K = Byte(d) / 255.0;
  }

  PALETTE& palette = Palette();
  SCOPED_LOCK lock(palette.lock);
  LoadLocked(palette);
  // Storing a name that is already held replaces that plate in its place, so the order of the
  // plates is kept.
  for (ColorPaletteEntry& held : palette.entries) {
    if (std::strcmp(held.name, entry.name) == 0) {
      held = entry;
      palette.changed = true;
      palette.generation += 1;
      return 1;
    }
  }
  try {
    if (static_cast<int>(palette.entries.size()) >= palette.capacity) {
      palette.entries.reserve(static_cast<size_t>(palette.capacity) + kGrowth);
      palette.capacity += kGrowth;
    }
    palette.entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  palette.changed = true;
  palette.generation += 1;
  return 1;
}

// The copy and its generation are taken under one lock. A caller can later compare that generation
// with colorPaletteGeneration to learn whether its copy is stale.
std::vector<ColorPaletteEntry> copyColorPalette(uint64_t* generation) {
  PALETTE& palette = Palette();
  SCOPED_LOCK lock(palette.lock);
  LoadLocked(palette);
  if (generation != nullptr) *generation = palette.generation;
  return palette.entries;
}

uint64_t colorPaletteGeneration() {
  PALETTE& palette = Palette();
  SCOPED_LOCK lock(palette.lock);
  LoadLocked(palette);
  return palette.generation;
}

// Unlike the calls above, this one and the two below do not load. Before the first load they see
// an empty palette with capacity 0.
int colorPaletteCount() {
  PALETTE& palette = Palette();
  SCOPED_LOCK lock(palette.lock);
  return static_cast<int>(palette.entries.size());
}

bool colorPaletteEntryAt(int index, ColorPaletteEntry* out) {
  PALETTE& palette = Palette();
  SCOPED_LOCK lock(palette.lock);
  if (index < 0 || index >= static_cast<int>(palette.entries.size())) return false;
  if (out != nullptr) *out = palette.entries[static_cast<size_t>(index)];
  return true;
}

int colorPaletteCapacity() {
  PALETTE& palette = Palette();
  SCOPED_LOCK lock(palette.lock);
  return palette.capacity;
}

// Unsaved stores are dropped here. The next call that loads reads the file again, since loadedOnce
// is cleared and the path is empty. Raising generation tells holders of older copies that the
// plates changed.
void resetColorPalette() {
  PALETTE& palette = Palette();
  SCOPED_LOCK lock(palette.lock);
  palette.entries.clear();
  palette.entries.shrink_to_fit();
  palette.capacity = 0;
  palette.changed = false;
  palette.loadedRevision = -1;
  palette.loadedOnce = false;
  palette.path.clear();
  palette.generation += 1;
}
