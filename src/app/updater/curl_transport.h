#pragma once

#include "app/updater/transport.h"

namespace updater {

// HTTP and HTTPS only (also across redirects); a transfer that stalls is abandoned.
class CurlTransport final : public Transport {
public:
    CurlTransport();
    base::Result<Response> get(const std::string& url, const std::function<bool(const ResponseHead&)>& on_head,
                         const std::function<bool(std::span<const std::uint8_t>)>& on_data) override;
};

}  // namespace updater
