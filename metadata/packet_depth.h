// How deeply the elements of a packet text nest, measured without parsing.
//
// The XMP toolkit builds and frees its tree of a packet recursively, one
// stack frame (or more) per level of nesting, so a packet of a few thousand
// nested elements overflows a thread's stack (a JVM thread has 1 MiB).
// Merinth measures the nesting of every text before the toolkit sees it and
// refuses texts deeper than kMaxPacketDepth.
//
// The toolkit reads packets in UTF-8, UTF-16 or UTF-32 (either byte order),
// so the text is measured in each of these readings and the deepest counts:
// in a reading that is not the text's own, markup characters do not appear.
// The count follows XML's lexical rules (comments, CDATA sections,
// processing instructions, declarations and quoted attribute values hide
// their contents; empty-element tags do not nest) and counts every start tag
// up to the point where it stops, so a packet cut off or malformed after a
// deep prefix is measured by that prefix, as the toolkit would have built it.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace merinth {

// Far above what real packets use (about 15 levels for the deepest lists
// this library writes), far below what overflows a 1 MiB stack.
inline constexpr size_t kMaxPacketDepth = 256;

// The deepest nesting of elements in text, measuring no further than one
// level past limit (the result is then limit + 1).
size_t PacketNestingDepth(std::string_view text, size_t limit);

}  // namespace merinth
