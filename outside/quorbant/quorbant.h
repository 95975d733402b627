// Quorbant (stand-in): the face of the maker's reader plug-in framework as a
// reader library sees it. The framework finds a reader in a library by the
// exported entry "LoadInterface", makes reader objects with the create
// function that entry hands out, drives them through the virtual operations
// of the base class Quorbant, and destroys them with the destroy function.
// Readers report every failure by throwing Quorbant::Exception, whose text is
// what the framework shows.
//
// Ownership: a reader belongs to the framework from create to destroy.
// Threads: the framework calls one reader from one thread at a time.
#pragma once

#include <exception>
#include <string>

#include "platform/export.h"

class VQ_EXPORT Quorbant {
 public:
  // The one exception type readers throw; carries a narrow (UTF-8) text.
  class VQ_EXPORT Exception : public std::exception {
   public:
    explicit Exception(const char* text);
    explicit Exception(const std::string& text);
    ~Exception() override;
    const char* what() const noexcept override;

   private:
    std::string text_;
  };

  // frameworkArgument is the framework's own value, handed to create.
  explicit Quorbant(void* frameworkArgument);
  virtual ~Quorbant();
  Quorbant(const Quorbant&) = delete;
  Quorbant& operator=(const Quorbant&) = delete;

  // The operations a reader supplies, in the framework's slot order. The
  // framework's order of calls: IsFileSupported, Initialize, the Get
  // operations, then per separation ScanInit, ScanLine until null or the
  // separation's height, ScanEnd; finally Finish.
  virtual bool IsFileSupported(const char* path) = 0;
  virtual void Initialize(const char* path) = 0;
  virtual void Finish() = 0;
  virtual int GetSeparationsCount() = 0;
  virtual std::string GetSeparationInkName(int sep) = 0;
  virtual int GetSeparationWidth(int sep) = 0;
  virtual int GetSeparationHeight(int sep) = 0;
  virtual double GetSeparationDPI(int sep) = 0;
  virtual void ScanInit(int sep) = 0;
  virtual const unsigned char* ScanLine() = 0;  // one line of 8-bit pixels, or null
  virtual void ScanEnd() = 0;

  void* FrameworkArgument() const { return frameworkArgument_; }

 private:
  void* frameworkArgument_;
};

// The functions a reader library hands out through its entry.
typedef Quorbant* (*QuorbantCreateFunction)(void* frameworkArgument);
typedef void (*QuorbantDestroyFunction)(Quorbant* reader);

// The entry each reader library exports with C linkage under this name:
// int LoadInterface(const char* name, QuorbantCreateFunction* create,
//                   QuorbantDestroyFunction* destroy)
// It answers kQuorbantInterfaceFound and fills both out-parameters when the
// library has a reader of that name, else kQuorbantInterfaceUnknown.
typedef int (*QuorbantLoadInterfaceFunction)(const char* name, QuorbantCreateFunction* create,
                                             QuorbantDestroyFunction* destroy);
inline constexpr const char* kQuorbantEntryName = "LoadInterface";
inline constexpr int kQuorbantInterfaceFound = 3;
inline constexpr int kQuorbantInterfaceUnknown = 1;
