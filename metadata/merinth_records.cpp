// Constructors and comparisons of the value records.
#include "metadata/merinth_records.h"

#include <tuple>

bool MerInkBasic::operator==(const MerInkBasic& other) const {
  return name == other.name && type == other.type && attribute == other.attribute;
}

bool MerInk::operator==(const MerInk& other) const {
  // The base comparison runs first and short-circuits. Frequency and angle are compared exactly as
  // doubles, so 150.0 and 150.0000001 differ.
  return MerInkBasic::operator==(other) && frequency == other.frequency && angle == other.angle &&
         dotshape == other.dotshape;
}

// pagenr and count keep their default of -1, and type stays empty.
MerExtRef::MerExtRef(const std::string& instanceID, const std::string& renditionClass)
    : instanceID(instanceID), renditionClass(renditionClass) {}

MerExtRef::MerExtRef(const std::string& instanceID, const std::string& renditionClass, int pagenr,
                     const std::string& type, int count)
    : instanceID(instanceID),
      renditionClass(renditionClass),
      pagenr(pagenr),
      type(type),
      count(count) {}

bool MerExtRef::operator==(const MerExtRef& other) const {
  // renditionClass, type and count are ignored, so two references to the same instance and page
  // are equal even if their rendition classes differ.
  return instanceID == other.instanceID && pagenr == other.pagenr;
}

// pagenr keeps its default of 1.
MerUsedRef::MerUsedRef(const std::string& instanceID, const std::string& renditionClass)
    : instanceID(instanceID), renditionClass(renditionClass) {}

bool MerUsedRef::operator==(const MerUsedRef& other) const {
  return instanceID == other.instanceID && renditionClass == other.renditionClass &&
         pagenr == other.pagenr;
}

bool MerUsedRef::operator<(const MerUsedRef& other) const {
  // std::tie compares the three fields in order, the same fields that == uses. ("a","x",2) is less
  // than ("a","y",1) because renditionClass decides before pagenr is looked at.
  return std::tie(instanceID, renditionClass, pagenr) <
         std::tie(other.instanceID, other.renditionClass, other.pagenr);
}

MerUsedDigFilmRef::MerUsedDigFilmRef(const std::string& instanceID,
                                     const std::string& renditionClass)
    : instanceID(instanceID), renditionClass(renditionClass) {}

// explicit, so a bare string never converts to a digital-film reference without notice.
MerUsedDigFilmRef::MerUsedDigFilmRef(const std::string& instanceID)
    : instanceID(instanceID), renditionClass("image/ZM_DF") {}

MerFont::MerFont(const std::string& name, const std::string& type, bool protection)
    : name(name), type(type), protection(protection) {}

bool MerFont::operator==(const MerFont& other) const {
  return name == other.name && type == other.type && location == other.location &&
         protection == other.protection && fontfile == other.fontfile;
}

MerTarquil::MerTarquil(const std::string& name, const std::string& value)
    : name(name), value(value) {}

// value is ignored, so two pairs with the same name and different values are equal.
bool MerTarquil::operator==(const MerTarquil& other) const { return name == other.name; }

bool MerLay::operator==(const MerLay& other) const { return name == other.name; }

bool MerCadReg::operator==(const MerCadReg& other) const {
  return instanceID == other.instanceID && renditionClass == other.renditionClass &&
         stationname == other.stationname && orientation == other.orientation &&
         orgX == other.orgX && orgY == other.orgY;
}

bool MerBarcode::operator==(const MerBarcode& other) const {
  // hasMagnification must match before the size fields are consulted, since it decides which of
  // them count.
  if (Type != other.Type || SymbolType != other.SymbolType || Code != other.Code ||
      Code2 != other.Code2 || Resolution != other.Resolution ||
      BarWidthReduction != other.BarWidthReduction ||
      DeviceCompensation != other.DeviceCompensation ||
      hasMagnification != other.hasMagnification) {
    return false;
  }
  // With magnification, Narrow and Ratio are ignored; without it, Magnification is ignored. Two
  // barcodes that differ only in the unused fields compare equal.
  if (hasMagnification) return Magnification == other.Magnification;
  return Narrow == other.Narrow && Ratio == other.Ratio;
}

namespace {

// The eleven texts of a screen, in the order that both comparisons use.
auto ScreenTexts(const MerScreen& s) {
  // The tuple holds references into s, so it is compared at once and never stored.
  return std::tie(s.singlepressDGC, s.autoplateDGCreq, s.autoplateDGCLW, s.autoplateDGCCT,
                  s.autopressDGCreq, s.autopressDGCLW, s.autopressDGCCT, s.totalDGCCT, s.totalDGCLW,
                  s.gamma, s.usedrefs);
}

auto ScreeningValues(const MerScreen& s) {
  // The order puts dotshape first, so screened records sort by dot-shape text before frequency or
  // angle.
  return std::tie(s.dotshape, s.frequency, s.angle, s.dotshapereq, s.frequencyreq, s.anglereq);
}

}  // namespace

bool MerScreen::operator==(const MerScreen& other) const {
  // Screening values are compared even when hasScreening is false. Leftover values in two
  // unscreened records therefore still make them unequal.
  return ScreenTexts(*this) == ScreenTexts(other) && hasScreening == other.hasScreening &&
         ScreeningValues(*this) == ScreeningValues(other);
}

bool MerScreen::operator<(const MerScreen& other) const {
  // When exactly one side is screened, that side is the lesser, so screened records come first.
  if (hasScreening != other.hasScreening) return hasScreening;
  if (hasScreening) {
    auto mine = ScreeningValues(*this);
    auto theirs = ScreeningValues(other);
    // This runs only when both sides are screened. Unscreened pairs go straight to the texts.
    if (mine != theirs) return mine < theirs;
  }
  // Equal records are not less: a comparison that said "true" here would
  // break the strict weak ordering that sorting and ordered sets rely on.
  return ScreenTexts(*this) < ScreenTexts(other);
}

bool MerDgcc::operator==(const MerDgcc& other) const {
  return name == other.name && values == other.values;
}

bool MerDgcc::operator<(const MerDgcc& other) const {
  if (name != other.name) return name < other.name;
  // Length decides before contents, unlike std::vector's own <. {0,100} sorts before {0,0,50,50}
  // because it has 2 values against 4.
  if (values.size() != other.values.size()) return values.size() < other.values.size();
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] != other.values[i]) return values[i] < other.values[i];
  }
  return false;  // equal records are not less (strict weak ordering)
}
