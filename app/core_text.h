#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "image/hex_reader.h"
#include "job/jobs.h"

namespace tarvex {

// The core says what happened as values (job/messages.h), which the command
// line and the Chinese window show in the table's Chinese words and the
// English window in its English ones.
Language WindowLanguage();
QString CoreText(const Message& message);
QString CoreText(MessageId id);

// Why a file did not load, in the window's language; `line` 0: no line.
QString LoadFailureReason(LoadFailure failure, uint32_t line);

// A load failure's box: the message, and why on a second line.
QString LoadFailureMessage(const QString& reason);

// Said in the job view after a download that left the programmer without a
// complete job: that it holds none, or, once the new record may have been
// stored, whether the job area was erased again.
QString NoCompleteJobText(JobHolds holds);

}  // namespace tarvex
