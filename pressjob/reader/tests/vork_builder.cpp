/*
 * Writes job-layout files in PDF object syntax into a string. VorkBuilder keeps object bodies in a
 * map keyed by number; reserve hands out numbers, set fills or overwrites them, and build emits
 * them in ascending number while recording each offset for the cross-reference table and for
 * offsetOf. buildJob reserves numbers before writing the bodies that refer to them, so a catalog,
 * page or chunk can name objects whose text is set later. The builder's options let tests drop or
 * shift the table, add trailer entries or append text after the end marker.
 */
#include "pressjob/reader/tests/vork_builder.h"

#include <cstdio>

namespace vorktest {

namespace {

// Six significant digits without trailing zeros: 595.3 stays "595.3" and 0.1234567 becomes
// "0.123457".
std::string num(double v) {
  char text[64];
  snprintf(text, sizeof(text), "%.6g", v);  // the tests run this in the C locale
  return text;
}

std::string ref(int n) { return std::to_string(n) + " 0 R"; }

}  // namespace

// next_ starts at 1, so object 0 is never reserved; build lists it as the free head of the table.
int VorkBuilder::reserve() { return next_++; }

// Replaces any earlier body and moves next_ past n so a later reserve cannot reuse it; set(10)
// with next_ at 3 leaves 3 to 9 unused, listed as free.
void VorkBuilder::set(int n, const std::string& body) {
  objects_[n] = body;
  if (n >= next_) next_ = n + 1;
}

int VorkBuilder::add(const std::string& body) {
  int n = reserve();
  set(n, body);
  return n;
}

// Length is the byte count of data alone, without the newlines that frame it.
void VorkBuilder::setStream(int n, const std::string& entries, const std::string& data) {
  set(n, "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
             "\nendstream");
}

std::string VorkBuilder::build() {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  // Offsets from an earlier build are dropped, so offsetOf answers only for this build.
  offsets_.clear();
  int highest = 0;
  for (const auto& [n, body] : objects_) {
    offsets_[n] = static_cast<long long>(out.size());
    out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    if (n > highest) highest = n;
  }
  const long long xref = static_cast<long long>(out.size());
  // Size counts object 0: objects 1, 2 and 4 give 5, and entry 3 is written as free.
  const int size = highest + 1;
  if (options_.xref) {
    out += "xref\n" + std::to_string(options_.xrefFirst) + " " +
           std::to_string(size - options_.xrefFirst) + "\n";
    // Each entry is 20 bytes (10-digit offset, 5-digit generation, n or f, space, newline); a
    // nonzero xrefFirst leaves the entries below it out.
    for (int n = options_.xrefFirst; n < size; ++n) {
      char entry[32];
      auto it = offsets_.find(n);
      if (n == 0)
        snprintf(entry, sizeof(entry), "%010d 65535 f \n", 0);
      else if (it == offsets_.end())
        snprintf(entry, sizeof(entry), "%010d 00000 f \n", 0);
      else
        snprintf(entry, sizeof(entry), "%010lld 00000 n \n", it->second);
      out += entry;
    }
  }
  // trailerExtra goes inside the dictionary after /Root, so it can repeat a key such as /Size.
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + ref(root_) +
         (options_.trailerExtra.empty() ? "" : " " + options_.trailerExtra) + " >>\n";
  // Without a table, startxref points at offset 0.
  if (options_.startxref) out += "startxref\n" + std::to_string(options_.xref ? xref : 0) + "\n";
  out += "%%EOF\n" + options_.afterEof;
  return out;
}

long long VorkBuilder::offsetOf(int n) const {
  auto it = offsets_.find(n);
  return it == offsets_.end() ? -1 : it->second;
}

// On a fresh builder the root is object 1 and the page tree 2; all page numbers are reserved
// before any element, so pages are consecutive.
JobObjects buildJob(VorkBuilder& b, const JobSpec& spec) {
  JobObjects o;
  o.root = b.reserve();
  o.pageTree = b.reserve();
  b.setRoot(o.root);

  std::string colorants;
  for (const Colorant& c : spec.colorants)
    colorants += "<< /Name " + pdfString(c.name) + " /InkName " + pdfString(c.inkName) + " >> ";
  b.set(o.root, "<< /Type /Catalog /JT << /V " + num(spec.version) + " /Cn [ << /JN " +
                    pdfString(spec.jobName) + " /TaveroContent << /Colorants [ " + colorants +
                    "] >> >> ] >> /Pages " + ref(o.pageTree) + " >>");

  // Page objects, with the tree nodes they hang under.
  std::vector<int> parents;
  std::vector<int> nodes;
  // Nesting needs two or more pages: page 0 goes under the first node, every later page under the
  // second.
  if (spec.nestedPageTree && spec.pages.size() > 1) {
    nodes = {b.reserve(), b.reserve()};
    for (size_t i = 0; i < spec.pages.size(); ++i) parents.push_back(i == 0 ? nodes[0] : nodes[1]);
  } else {
    parents.assign(spec.pages.size(), o.pageTree);
  }
  for (size_t p = 0; p < spec.pages.size(); ++p) o.pages.push_back(b.reserve());

  for (size_t p = 0; p < spec.pages.size(); ++p) {
    const PageSpec& page = spec.pages[p];
    std::string annots;
    o.elements.emplace_back();
    o.firstChunks.emplace_back();
    for (const ElementSpec& e : page.elements) {
      int element = b.reserve();
      o.elements.back().push_back(element);
      o.firstChunks.back().emplace_back();
      annots += ref(element) + " ";
      std::string seps;
      for (const SepSpec& s : e.seps) {
        std::vector<int> chunks;
        // Every chunk number is reserved first so each chunk can name the next; the last has no
        // /Next, or /Next 0 with nextAsZero.
        for (size_t k = 0; k < s.chunks.size(); ++k) chunks.push_back(b.reserve());
        for (size_t k = 0; k < s.chunks.size(); ++k) {
          std::string entries =
              "/TaveI << /I " + std::to_string(s.number) + " /B " + std::to_string(s.b) + " >>";
          if (k + 1 < chunks.size())
            entries += " /Next " + ref(chunks[k + 1]);
          else if (s.nextAsZero)
            entries += " /Next 0";
          b.setStream(chunks[k], entries, s.chunks[k]);
        }
        // A separation without chunks records 0 and appears in TaveK as a reference to object 0.
        o.firstChunks.back().back().push_back(chunks.empty() ? 0 : chunks[0]);
        seps += (chunks.empty() ? std::string("0 0 R") : ref(chunks[0])) + " ";
      }
      std::string taveK = "[ " + seps + "]";
      if (e.sepsByReference) {
        o.sepListObjects.push_back(b.add(taveK));
        taveK = ref(o.sepListObjects.back());
      }
      b.set(element, "<< /Type /Annot /Subtype /TaveroElement /TaveI << /Na " + pdfString(e.name) +
                         " /B " + std::to_string(e.b) + " >> /Rect [ " + num(e.rect[0]) + " " +
                         num(e.rect[1]) + " " + num(e.rect[2]) + " " + num(e.rect[3]) +
                         " ] /TaveK " + taveK + " >>");
    }
    for (const ChannelSpec& ch : page.channels) {
      int channel = b.reserve();
      int tree = b.reserve();
      annots += ref(channel) + " ";
      std::string kids;
      // Count comes from cycles while Kids lists cycleKids entries, so the two may disagree.
      for (int k = 0; k < ch.cycleKids; ++k)
        kids += ref(b.add("<< /TaveI << >> /TaveK [ ] >>")) + " ";
      b.set(tree, "<< /Count " + std::to_string(ch.cycles) + " /Parent " + ref(channel) +
                      " /Kids [ " + kids + "] >>");
      b.set(channel, "<< /Subtype /TaveroChannel /TaveI << /Na " + pdfString(ch.name) +
                         " /Fs 3 /Fl /Cyclic >> /Pages " + ref(tree) + " >>");
    }
    b.set(o.pages[p],
          "<< /Type /Page /Parent " + ref(parents[p]) +
              " /MediaBox [ 0 0 612 792 ] /TaveI << /MS << /Me << /We 80 >> >> >> /Annots [ " +
              annots + "] >>");
  }

  auto kidsOf = [&](int parent) {
    std::string kids;
    int count = 0;
    for (size_t p = 0; p < parents.size(); ++p)
      if (parents[p] == parent) {
        kids += ref(o.pages[p]) + " ";
        ++count;
      }
    return std::make_pair(kids, count);
  };
  if (!nodes.empty()) {
    for (int node : nodes) {
      auto [kids, count] = kidsOf(node);
      b.set(node, "<< /Type /Pages /Parent " + ref(o.pageTree) + " /Count " +
                      std::to_string(count) + " /Kids [ " + kids + "] >>");
    }
    // The top node's Count is the total number of pages, not its two kids.
    b.set(o.pageTree, "<< /Type /Pages /Count " + std::to_string(spec.pages.size()) + " /Kids [ " +
                          ref(nodes[0]) + " " + ref(nodes[1]) + " ] >>");
  } else {
    auto [kids, count] = kidsOf(o.pageTree);
    b.set(o.pageTree,
          "<< /Type /Pages /Count " + std::to_string(count) + " /Kids [ " + kids + "] >>");
  }
  return o;
}

// Other bytes, newlines included, are copied unchanged: "a(b" becomes "(a\(b)".
std::string pdfString(const std::string& text) {
  std::string out = "(";
  for (char ch : text) {
    if (ch == '\\' || ch == '(' || ch == ')') out += '\\';
    out += ch;
  }
  return out + ")";
}

// Binary mode writes the bytes without newline translation; the result is false if opening,
// writing every byte or closing fails.
bool writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

}  // namespace vorktest
