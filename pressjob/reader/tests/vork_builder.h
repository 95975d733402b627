// Test support: writes job-layout files in PDF object syntax (numbered
// objects, cross-reference table, trailer, startxref), low level (objects by
// number) or from a job description (pages, elements, separations as chunk
// chains whose stream data the caller chooses, for example QZF bytes).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vorktest {

class VorkBuilder {
 public:
  struct Options {
    bool xref = true;          // write the cross-reference table
    bool startxref = true;     // write "startxref" and the table offset
    int xrefFirst = 0;         // first object number named in the table header
    std::string trailerExtra;  // more trailer entries, e.g. "/Size 9"
    std::string afterEof;      // text after "%%EOF" (byte-count markers, ...)
  };

  // Reserves the next object number.
  int reserve();
  // Sets the text of object n between "n 0 obj" and "endobj".
  void set(int n, const std::string& body);
  int add(const std::string& body);
  // A stream object: dictionary entries (without Length) and the data.
  void setStream(int n, const std::string& entries, const std::string& data);
  void setRoot(int n) { root_ = n; }
  Options& options() { return options_; }

  // The file bytes; offsetOf gives an object's offset in the last build.
  std::string build();
  long long offsetOf(int n) const;

 private:
  std::map<int, std::string> objects_;
  std::map<int, long long> offsets_;
  int next_ = 1;
  int root_ = 1;
  Options options_;
};

struct SepSpec {
  int number = 1;                   // I, 1-based
  int b = 0;                        // B (byte count) of the chunks' TaveI
  std::vector<std::string> chunks;  // stream data of each chunk, in chain order
  bool nextAsZero = false;          // end the chain with "/Next 0" instead of no Next
};

struct ElementSpec {
  double rect[4] = {0, 0, 595.3, 841.9};
  int b = 0;
  std::string name = "element";
  std::vector<SepSpec> seps;
  bool sepsByReference = false;  // TaveK as a reference to an object holding the array
};

struct ChannelSpec {
  std::string name = "channel";
  int cycles = 1;     // Count of the cycle tree
  int cycleKids = 1;  // Kids actually listed
};

struct PageSpec {
  std::vector<ElementSpec> elements;
  std::vector<ChannelSpec> channels;  // after the elements in Annots
};

struct Colorant {
  std::string name;
  std::string inkName;
};

struct JobSpec {
  std::string jobName = "job";
  double version = 1.1;
  std::vector<Colorant> colorants;
  std::vector<PageSpec> pages;
  bool nestedPageTree = false;  // pages under intermediate nodes: 1 page, then the rest
};

// Object numbers of what buildJob wrote.
struct JobObjects {
  int root = 0;
  int pageTree = 0;
  std::vector<int> pages;
  std::vector<std::vector<int>> elements;                  // per page
  std::vector<std::vector<std::vector<int>>> firstChunks;  // per page, element, separation
  std::vector<int> sepListObjects;  // objects holding a TaveK array, in order
};

// Adds a whole job to b (root set) and returns its objects.
JobObjects buildJob(VorkBuilder& b, const JobSpec& spec);

// A PDF literal string "(...)" for text, escaping \, ( and ).
std::string pdfString(const std::string& text);
// Writes bytes to path; false on failure.
bool writeFile(const std::string& path, const std::string& bytes);

}  // namespace vorktest
