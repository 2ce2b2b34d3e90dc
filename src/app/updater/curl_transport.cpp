/*
 * Runs one blocking HTTP GET through libcurl and streams the body to the caller's callbacks. get()
 * sets up a Transfer that on_body receives for each chunk; the head goes out once, before the
 * first chunk or after an empty body. A false from either callback ends the transfer and comes
 * back as an error. An HTTP error status such as 404 is not a failure here: it reaches the caller
 * in the head and in the Response.
 */
#include "app/updater/curl_transport.h"

#include <curl/curl.h>

#include "base/handle.h"

namespace updater {
namespace {

using CurlHandle = handle::Owned<CURL, curl_easy_cleanup>;

// Shared by get() and on_body for one request. The pointers borrow the arguments of get(), which
// outlive the transfer because curl_easy_perform blocks.
struct Transfer {
    CURL* handle = nullptr;
    const std::function<bool(const ResponseHead&)>* on_head = nullptr;
    const std::function<bool(std::span<const std::uint8_t>)>* on_data = nullptr;
    bool head_sent = false;
    bool stopped = false;

    // The status and length are known once the first body byte arrives; an empty body reports them
    // after the transfer.
    bool send_head() {
        if (head_sent) return true;
        head_sent = true;
        ResponseHead head;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
        // libcurl reports -1 when the length is unknown, and content_length then keeps its
        // default.
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            head.content_length = static_cast<std::uint64_t>(length);
        }
        if (!(*on_head)(head)) stopped = true;
        return !stopped;
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Returning anything but the byte count makes libcurl abort the transfer.
    if (!transfer->send_head()) return CURL_WRITEFUNC_ERROR;
    if (!(*transfer->on_data)(std::span(reinterpret_cast<const std::uint8_t*>(data), bytes))) {
        transfer->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

}  // namespace

CurlTransport::CurlTransport() {
    // The static makes the global setup run once per process, however many transports are built.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ready;
}

base::Result<Response> CurlTransport::get(const std::string& url, const std::function<bool(const ResponseHead&)>& on_head,
                                    const std::function<bool(std::span<const std::uint8_t>)>& on_data) {
    CurlHandle handle(curl_easy_init());
    if (!handle) return base::fail("network: cannot start a transfer");
    Transfer transfer{handle.get(), &on_head, &on_data};
    // Starts empty, so an empty first character later means libcurl left no details and the
    // general text for the code is used.
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
    // Abandon a transfer that moves less than one byte a second for half a minute.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "zorvane-updater");

    const CURLcode code = curl_easy_perform(h);
    // Tested before the code, because a stop by a callback also makes libcurl return a write
    // error.
    if (transfer.stopped) return base::fail("network: transfer stopped");
    if (code != CURLE_OK) {
        return base::fail(std::string("network: ") + (error_text[0] ? error_text : curl_easy_strerror(code)));
    }
    // With an empty body on_body never ran, so the head is delivered here; otherwise this call
    // does nothing and returns true.
    if (!transfer.send_head()) return base::fail("network: transfer stopped");
    Response response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace updater
