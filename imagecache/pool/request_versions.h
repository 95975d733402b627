// RequestVersions: one request reads its files as they stood at one moment.
//
// A request looks its files up in the pool more than once and by several
// names: the plates of its "file" list, a second image, the separation
// files found beside a plate, the plate files a DCS file names; once to
// measure the set, again to place and read it, again for XMP, CAD data or a
// second pass with the film distortion. When files are replaced on disk
// meanwhile (a plate renamed over, a set replaced file by file, a folder
// link or a link in a chain retargeted), the later lookups would find newer
// files than the earlier ones, and the reply would combine files that never
// stood together.
//
// The rule, in this one place: while a RequestVersions lives on a thread,
// every selection of the pool on that thread goes through it.
//   - The first selection of a name records the file it opened (its
//     identity, read from the descriptor) and keeps a user reference of its
//     entry, so that the entry outlives its retirement by other threads.
//   - A later selection by a name recorded already (the same text) takes
//     that version again without looking at the disk; so does a name that
//     names a recorded file (device and inode) now, such as another
//     spelling of it or another hard link.
//   - Whenever the request selects a name it has not selected before, it
//     looks once more at every name it selected before, and then at the
//     new one: does each still name the file it opened? These looks follow
//     each other within microseconds, so all the files stood under their
//     names together then (a name replaced and put back within that time
//     is not seen; no replacement works so). When one has moved on
//     (replaced, its folder or a link in its path retargeted, removed), the
//     request's reading is stale: the selection throws "Image file ...
//     changed while it was read" and the scope is marked, and Run starts
//     the request's reading again from its first lookup, at most
//     kAttempts times in all.
//   - A look at a name the request decides by without opening it (does a
//     DCS plate file or a member of a separation family exist? see
//     platform::LookAtName) is answered by the scope: the first look at a
//     name reads the disk and is recorded, found or missing; later looks of
//     the request take that answer. A first look, like a new selection,
//     looks at every name selected and looked at before and then at itself
//     again: a name found missing that names a file now, or a name found
//     present that names another file or nothing, has moved on, and the
//     scope is marked (the look answers as usual; the reading ends in
//     "changed while it was read" and Run reads again).
//   - A listing of a folder (which members of a named-colour family stand
//     beside a plate, platform::ListNames) is answered the same way: the
//     first listing with a pattern and filter is recorded (the names the
//     filter keeps: the family's members, not every name that matches),
//     later ones take the recorded names, and every later new name or look
//     lists the folder again: a listing whose filter keeps other names now
//     has moved on; names the filter does not keep come and go freely. A
//     listing of a folder that did not change since it was last listed
//     reads nothing but the folder's status (platform::ListFolder).
// So a reply is always of files that stood under their names at one
// moment (that of the last new name's looks), with the names the request
// found missing missing at that moment too, and the files are read
// through their open descriptors whatever their names do afterwards.
//
// Before a request answers success it calls CheckUnchanged: every file it
// recorded is looked at once more through the reader's open descriptor
// (size, modification and change times). A file written in place since it
// was opened fails the request with "Image file ... changed while it was
// read", and its entry is retired so that the next request opens it anew.
// A writer that opened the plate before it was renamed over and writes the
// old file (no name left) in place with its times set back is seen by no
// check.
//
// Scopes nest: one opened on a thread that has one already does nothing, so
// the outermost scope (the request) decides; Run inside a scope runs its
// function once. A scope is a local of the request's function on one
// thread; it must end before the pools it recorded entries of are
// destroyed.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/errors.h"
#include "imagecache/pool/image_file_pool.h"
#include "platform/files.h"
#include "platform/name_looks.h"
#include "platform/opened_file.h"

class RequestVersions : private platform::NameLooks {
 public:
  // Readings of one request in all (the first and the ones started again).
  static constexpr int kAttempts = 8;

  RequestVersions();
  ~RequestVersions() override;
  RequestVersions(const RequestVersions&) = delete;
  RequestVersions& operator=(const RequestVersions&) = delete;

  // Runs read() as one request's reading in a scope of its own and returns
  // its result. When a name it selected moved on while it read (see above),
  // read() is called again in a new scope, at most kAttempts times in all;
  // after the last, "Image file ... changed while it was read" is thrown.
  // Errors that are not ERROR_STRINGs (a cancel, a lack of memory) and
  // errors of an attempt whose names all stood pass on at once. read()
  // must be able to run again: whatever it changed of its request is put
  // back by the caller (see ReadAtOneMoment in the service). Inside an
  // open scope read() runs once, in that scope.
  template <class Read>
  static auto Run(Read&& read) -> decltype(read());

  // Checks the files of this thread's scope (static, so that a step deep in
  // a request, such as an export about to put its files in place, can check
  // too): throws ERROR_STRING "Image file %s changed while it was read" for
  // the first one whose data changed since it was opened, after retiring its
  // entry, and when a name of the request moved on while it read. Does
  // nothing without a scope.
  static void CheckUnchanged();

  // The version recorded by this thread's scope for the file path names
  // (the same text, or a name of a recorded file now); null without a scope
  // or before the file's first selection in it.
  static const platform::FileIdentity* Recorded(std::u16string_view path);
  // Records the entry's file as selected by name, holding a user reference
  // of the entry until the scope ends; a file recorded already only learns
  // the new name. A name not selected before first looks at the names
  // selected before, then at itself: when one of them names another file
  // now, the scope is
  // marked and ERROR_STRING "Image file %s changed while it was read" is
  // thrown (nothing is recorded then). Does nothing without a scope or for
  // an entry whose identity is unknown.
  static void Record(ImageFilePool& pool, ImageFileEntry* entry, std::u16string_view name);
  // Marks this thread's scope as stale: name, pinned to its recorded
  // version, had to be opened again and names another file by now. Does
  // nothing without a scope.
  static void MarkMovedOn(std::u16string_view name);
  // The open file of this thread's scope whose identity is that one (to
  // place it a second time from the file the request holds); null without
  // a scope or when none is recorded.
  static const platform::OpenedFile* HeldFile(const platform::FileIdentity& identity);

 private:
  struct File {
    std::vector<std::u16string> names;  // the names it was selected by
    platform::FileIdentity identity;
    EntryRef entry;
  };
  // A name looked at and not selected: what it named (unknown: nothing).
  struct Looked {
    std::string name;
    platform::FileIdentity identity;
  };
  // A folder listed and what it found (the names its filter kept).
  struct Listed {
    std::string pattern;
    platform::NameFilter filter;
    std::vector<std::string> names;
  };
  static bool Open();
  platform::NameLook Look(const char* path) override;
  platform::NameListing List(const char* pattern, const platform::NameFilter& filter) override;
  bool Note(const char* text) override;
  // Looks at every name selected and looked at before, and lists every
  // folder listed before: the first one that
  // does not name what it named then (its text in *name); false when all
  // still do.
  bool NameMovedOn(std::u16string* name) const;
  // Ends a reading whose names moved on: logs that the request reads
  // again, or throws the changed error after the last attempt.
  void ReadAgain(int attempt) const;

  std::vector<File> m_Files;
  std::vector<Looked> m_Looks;
  std::vector<Listed> m_Listings;
  std::vector<std::string> m_Notes;             // texts noted in this reading
  platform::NameLooks* m_OuterLooks = nullptr;  // put back when the scope ends
  std::u16string m_MovedOn;                     // the name that moved on; empty while none did
  bool m_Active = false;
};

template <class Read>
auto RequestVersions::Run(Read&& read) -> decltype(read()) {
  if (Open()) return read();
  for (int attempt = 1;; ++attempt) {
    RequestVersions scope;
    try {
      if constexpr (std::is_void_v<decltype(read())>) {
        read();
        if (scope.m_MovedOn.empty()) return;
      } else {
        auto result = read();
        if (scope.m_MovedOn.empty()) return result;
      }
    } catch (const ERROR_STRING&) {
      if (scope.m_MovedOn.empty()) throw;
    }
    scope.ReadAgain(attempt);
  }
}
