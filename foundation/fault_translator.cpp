// The translator over the platform's fault signals.
#include "foundation/fault_translator.h"

#include "foundation/errors.h"
#include "foundation/library_globals.h"
#include "platform/fault_signals.h"

namespace {

void EnsureHandlers() {
  // The translated code range is that of the module holding this function.
  platform::InstallFaultHandlers(&SeTranslator, reinterpret_cast<const void*>(&EnsureHandlers));
}

}  // namespace

void SeTranslator(unsigned code, const void* address) { throw SE_Exception(code, address); }

void InstallSeTranslator() {
  if (g_DebugFlag) return;
  EnsureHandlers();
  platform::SetThreadFaultTranslation(true);
}

void SetSeTranslationEnabled(bool enabled) { platform::SetFaultTranslationEnabled(enabled); }

SE_TRANSLATOR_SCOPE::SE_TRANSLATOR_SCOPE() {
  EnsureHandlers();
  m_Previous = platform::SetThreadFaultTranslation(true);
}

SE_TRANSLATOR_SCOPE::~SE_TRANSLATOR_SCOPE() { platform::SetThreadFaultTranslation(m_Previous); }
