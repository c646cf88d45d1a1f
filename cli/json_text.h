#pragma once

// The command line's JSON output shares the job log's writer.
#include "job/json_text.h"

namespace tarvex::cli {
using tarvex::JsonObject;
using tarvex::JsonQuote;
}  // namespace tarvex::cli
