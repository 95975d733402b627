// Quorbant (stand-in): the base class of readers and the framework's exception.
#include "outside/quorbant/quorbant.h"

Quorbant::Exception::Exception(const char* text) : text_(text ? text : "") {}
Quorbant::Exception::Exception(const std::string& text) : text_(text) {}
Quorbant::Exception::~Exception() = default;
const char* Quorbant::Exception::what() const noexcept { return text_.c_str(); }

Quorbant::Quorbant(void* frameworkArgument) : frameworkArgument_(frameworkArgument) {}
Quorbant::~Quorbant() = default;
