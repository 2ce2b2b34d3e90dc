#pragma once
// The updater's view of HTTP: one streamed GET. The real transport is libcurl (curl_transport.h);
// tests put a scripted one in its place.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace updater {

struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // absent when the server did not say
};

struct Response {
    long status = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Blocking. `on_head` runs once before the body; `on_data` once per received chunk. Either may
    // return false to stop the transfer, which then fails. Network failures are errors; any HTTP
    // status is a response.
    virtual base::Result<Response> get(const std::string& url, const std::function<bool(const ResponseHead&)>& on_head,
                                 const std::function<bool(std::span<const std::uint8_t>)>& on_data) = 0;
};

}  // namespace updater
