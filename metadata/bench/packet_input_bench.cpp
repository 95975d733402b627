// Times the readers of outside texts that once grew faster than their input:
// a dot-gain curve's values text of n blanks (read through GetDgcs) and the
// nesting measure of a packet of n nested elements (through SetXML, which
// refuses it). Prints the seconds per text and per 1,000 input characters
// for growing n; linear readers keep the second figure flat.
//
//   merinth_packet_input_bench [largest n]   (default 160000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "metadata/merinth.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string DgcPacket(size_t blanks) {
  const std::string base = "http://ns.velqor.org/merinth/";
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "rdf:about=\"\" "
         "xmlns:qzDGCL=\"" +
         base + "dgclist/1.0/\" xmlns:qzDGC=\"" + base +
         "dgc/1.0/\">"
         "<qzDGCL:dgcs><rdf:Bag><rdf:li rdf:parseType=\"Resource\"><qzDGC:name>n</qzDGC:name>"
         "<qzDGC:values>1" +
         std::string(blanks, ' ') +
         "2</qzDGC:values></rdf:li></rdf:Bag>"
         "</qzDGCL:dgcs></rdf:Description></rdf:RDF></x:xmpmeta>";
}

std::string NestedPacket(size_t levels) {
  std::string s = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
  for (size_t i = 0; i < levels; ++i) s += "<a>";
  return s + "</x:xmpmeta>";
}

}  // namespace

int main(int argc, char** argv) {
  const size_t largest = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 160000;
  std::printf("%-10s %12s %14s %14s\n", "n", "dgc s", "dgc s/1000", "depth s/1000");
  for (size_t n = 10000; n <= largest; n *= 2) {
    Merinth doc;
    if (!doc.SetXML(DgcPacket(n))) {
      std::fprintf(stderr, "packet refused: %s\n", doc.ErrStr().c_str());
      return 1;
    }
    std::vector<MerDgcc> dgcs;
    auto start = std::chrono::steady_clock::now();
    doc.GetDgcs(dgcs);
    const double dgc = Seconds(start);

    const std::string nested = NestedPacket(n);
    start = std::chrono::steady_clock::now();
    const bool parsed = doc.SetXML(nested);
    const double depth = Seconds(start);
    if (parsed) return 1;  // far too deep to be accepted
    std::printf("%-10zu %12.6f %14.8f %14.8f\n", n, dgc, dgc * 1000 / n,
                depth * 1000 / nested.size());
  }
  return 0;
}
