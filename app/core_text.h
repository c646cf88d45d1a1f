#pragma once

#include <QString>
#include <string>

namespace tarvex {

// The core's texts (messages, captions, the job view's rows) are Chinese,
// which the command line keeps; the window shows them in its own language.
// Numbered failures, the flag list and the rolling-code row are translated
// piece by piece; a text without a translation is shown as it is.
QString CoreText(const std::string& text);

}  // namespace tarvex
