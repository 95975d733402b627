// Accessors for screens, screen containers and dot-gain curves.
#include "metadata/merinth_internal.h"

namespace tk = merinth::toolkit;
namespace ns = merinth::ns;
using tk::Meta;

namespace {

std::string ContainerScreen(int container, int screen) {
  return "screenContainer/*[" + std::to_string(container) + "]/qzScreenL:screens/*[" +
         std::to_string(screen) + "]/";
}

// Reads the screen whose fields lie at item + "qzScreen:<field>". False when
// a required field is missing.
bool ReadScreen(Meta m, const char* nsUri, const std::string& item, MerScreen& s) {
  auto text = [&](const char* field, std::string& out) {
    return tk::GetText(m, nsUri, item + "qzScreen:" + field, out);
  };
  auto number = [&](const char* field, double& out) {
    return tk::GetDouble(m, nsUri, item + "qzScreen:" + field, out);
  };
  if (!text("singlepressDGC", s.singlepressDGC) || !text("autoplateDGCreq", s.autoplateDGCreq) ||
      !text("autoplateDGCLW", s.autoplateDGCLW) || !text("autoplateDGCCT", s.autoplateDGCCT) ||
      !text("autopressDGCreq", s.autopressDGCreq) || !text("autopressDGCLW", s.autopressDGCLW) ||
      !text("autopressDGCCT", s.autopressDGCCT)) {
    return false;
  }
  text("totalDGCLW", s.totalDGCLW);  // optional
  text("totalDGCCT", s.totalDGCCT);  // optional
  if (!text("gamma", s.gamma) || !text("usedrefs", s.usedrefs)) return false;
  s.hasScreening = number("frequencyreq", s.frequencyreq) && number("frequency", s.frequency) &&
                   number("anglereq", s.anglereq) && number("angle", s.angle) &&
                   text("dotshapereq", s.dotshapereq) && text("dotshape", s.dotshape);
  return true;
}

bool ContainerFollows(Meta m, int container) {
  // The probe looks at autoplateDGCreq of the container's first screen.
  return tk::Has(m, ns::kScreenC, ContainerScreen(container, 1) + "qzScreen:autoplateDGCreq");
}

// The DGC values text: "%f " per number.
std::string DgcValuesText(const std::vector<double>& values) {
  std::string text;
  for (double v : values) merinth::AppendFixed6(text, v);
  return text;
}

// Reads x, y pairs from a values text (atof-style numbers split at blanks).
// A number is the atof value of the text before the next blank; where that
// text is empty (a blank at the current place), it is the atof value of all
// the text left, which skips the leading white space. That value is the same
// for every blank of a run, so it is found once per run: the reading stays
// linear in the length of the text however many blanks follow each other.
std::vector<double> DgcValues(const std::string& text) {
  std::vector<double> values;
  size_t pos = 0;
  size_t runEnd = std::string::npos;  // where the current run of white space ends
  double runValue = 0.0;              // the number after it
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  auto next = [&]() {
    if (pos >= text.size()) return 0.0;  // a pair without its second number
    size_t blank = text.find(' ', pos);
    double v;
    if (blank == std::string::npos) {
      v = merinth::AtofC(text.c_str() + pos);
      pos = text.size();
    } else if (blank == pos) {
      if (runEnd == std::string::npos || pos > runEnd) {
        size_t q = pos;
        while (q < text.size() && isSpace(text[q])) ++q;
        runEnd = q;
        // The number ends at the next blank at the latest.
        const size_t stop = text.find(' ', q);
        runValue = merinth::AtofC(
            text.substr(q, stop == std::string::npos ? std::string::npos : stop - q).c_str());
      }
      v = runValue;
      pos += 1;
    } else {
      v = merinth::AtofC(text.substr(pos, blank - pos).c_str());
      pos = blank + 1;
    }
    return v;
  };
  while (pos < text.size()) {
    double x = next();
    double y = next();
    values.push_back(x);
    values.push_back(y);
  }
  return values;
}

}  // namespace

bool Merinth::ReadContainer(void* meta, int container, std::vector<MerScreen>& screens) {
  bool any = false;
  for (int j = 1;; ++j) {
    MerScreen s;
    if (!ReadScreen(meta, ns::kScreenC, ContainerScreen(container, j), s)) return any;
    screens.push_back(s);
    any = true;
  }
}

bool Merinth::GetScreens(std::vector<MerScreen>& screens) {
  screens.clear();
  return Run([&](Meta m) {
    for (int i = 1;; ++i) {
      ReadContainer(m, i, screens);
      if (!ContainerFollows(m, i + 1)) break;
    }
    if (screens.empty()) {
      // The older flat form.
      for (int j = 1;; ++j) {
        MerScreen s;
        if (!ReadScreen(m, ns::kScreenL, "qzScreenL:screens/*[" + std::to_string(j) + "]/", s)) {
          break;
        }
        screens.push_back(s);
      }
    }
    return !screens.empty();
  });
}

bool Merinth::GetScreens(std::vector<MerScreen>& screens, int container) {
  screens.clear();
  return Run([&](Meta m) { return ReadContainer(m, container, screens); });
}

bool Merinth::GetScreenContainer(std::vector<std::vector<MerScreen>>& containers) {
  containers.clear();
  return Run([&](Meta m) {
    for (int i = 1;; ++i) {
      std::vector<MerScreen> screens;
      ReadContainer(m, i, screens);
      if (!screens.empty()) containers.push_back(std::move(screens));
      if (!ContainerFollows(m, i + 1)) break;
    }
    return !containers.empty();
  });
}

bool Merinth::SetScreens(const std::vector<MerScreen>& screens) {
  return SetScreenContainer({screens});
}

bool Merinth::SetScreenContainer(const std::vector<std::vector<MerScreen>>& containers) {
  return Run([&](Meta m) {
    tk::Delete(m, ns::kScreenC, "screenContainer");
    tk::MakeArray(m, ns::kScreenC, "screenContainer", tk::kOrderedArray);
    for (size_t c = 0; c < containers.size(); ++c) {
      const std::string array =
          tk::ItemPath("screenContainer", static_cast<int>(c + 1)) + "/qzScreenL:screens";
      tk::MakeArray(m, ns::kScreenC, array, tk::kUnorderedArray);
      const auto& screens = containers[c];
      for (size_t k = 0; k < screens.size(); ++k) {
        const MerScreen& s = screens[k];
        const std::string item = tk::ItemPath(array, static_cast<int>(k + 1));
        tk::MakeStruct(m, ns::kScreenC, item);
        auto text = [&](const char* field, const std::string& value) {
          tk::SetText(m, ns::kScreenC, item + "/qzScreen:" + field, value);
        };
        for (const auto& t : merinth::kScreenTexts) text(t.field, s.*t.member);
        if (s.hasScreening) {
          SetProperty_Float(ns::kScreenC, item + "/qzScreen:frequencyreq", s.frequencyreq);
          SetProperty_Float(ns::kScreenC, item + "/qzScreen:frequency", s.frequency);
          SetProperty_Float(ns::kScreenC, item + "/qzScreen:anglereq", s.anglereq);
          SetProperty_Float(ns::kScreenC, item + "/qzScreen:angle", s.angle);
          text("dotshapereq", s.dotshapereq);
          text("dotshape", s.dotshape);
        }
      }
    }
    return true;
  });
}

bool Merinth::GetDgcs(std::vector<MerDgcc>& dgcs) {
  dgcs.clear();
  return Run([&](Meta m) {
    for (int i = 1;; ++i) {
      const std::string item = merinth::ReadItem("dgcs", i);
      MerDgcc dgc;
      std::string values;
      if (!tk::GetText(m, ns::kDGCL, item + "qzDGC:name", dgc.name) ||
          !tk::GetText(m, ns::kDGCL, item + "qzDGC:values", values)) {
        return i > 1;
      }
      dgc.values = DgcValues(values);
      dgcs.push_back(std::move(dgc));
    }
  });
}

bool Merinth::SetDgcs(const std::vector<MerDgcc>& dgcs) {
  return Run([&](Meta m) {
    tk::Delete(m, ns::kDGCL, "dgcs");
    tk::MakeArray(m, ns::kDGCL, "dgcs", tk::kUnorderedArray);
    for (size_t i = 0; i < dgcs.size(); ++i) {
      const std::string item = tk::ItemPath("dgcs", static_cast<int>(i + 1));
      tk::MakeStruct(m, ns::kDGCL, item);
      tk::SetText(m, ns::kDGCL, item + "/qzDGC:name", dgcs[i].name);
      tk::SetText(m, ns::kDGCL, item + "/qzDGC:values", DgcValuesText(dgcs[i].values));
    }
    return true;
  });
}
