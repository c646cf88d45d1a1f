#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "image/hex_reader.h"
#include "job/jobs.h"

namespace tarvex {

// The core's texts (messages, captions, the job view's rows) are Chinese,
// which the command line keeps; the window shows them in its own language.
// Numbered failures, the flag list and the rolling-code row are translated
// piece by piece (see firmware/core_texts.h); a text without a translation is
// shown as it is.
QString CoreText(const std::string& text);

// Whether the English window has a translation of `text`, a whole text or a
// format of the core's list.
bool HasCoreTranslation(const char* text);

// Why a file did not load, in the window's language; `line` 0: no line.
QString LoadFailureReason(LoadFailure failure, uint32_t line);

// A load failure's box: the message, and why on a second line.
QString LoadFailureMessage(const QString& reason);

// Said after a download that stopped once the programmer's old job was gone:
// that it holds no complete job, or, once the new record may have been
// stored, whether the job area was erased again.
QString NoCompleteJobText(const DownloadResult& result);

// Whether a download ended with the programmer holding no complete job: it
// was cancelled, or failed once the job area was erased and before the
// image's CRC was confirmed. A failure of the read-back after a confirmed CRC
// leaves the job whole.
bool LeftNoCompleteJob(const DownloadResult& result);

}  // namespace tarvex
