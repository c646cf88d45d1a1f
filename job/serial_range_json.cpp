#include "job/serial_range_json.h"

namespace tarvex {

using Json = nlohmann::ordered_json;

Json SerialRangeValuesJson(const SerialRange& range) {
    const std::optional<int64_t> last = range.Last();
    return Json{{"address", range.address},
                {"width", range.width},
                {"order", range.bigEndian ? "be" : "le"},
                {"step", range.step},
                {"first", range.first},
                {"last", last ? Json(*last) : Json()},
                {"count", range.count ? Json(*range.count) : Json()}};
}

Json SerialRangeJsonValue(const SerialRange& range) {
    Json json = SerialRangeValuesJson(range);
    json["text"] = SerialRangeText(range);
    return json;
}

}  // namespace tarvex
