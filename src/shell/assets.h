#pragma once
// The stored pages: every file of the page build, Brotli-compressed at build time into a generated
// table compiled into the executable.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct Asset {
    std::string_view path;  // "/index.html", "/assets/index-1a2b3c.js"
    const std::uint8_t* compressed;
    std::size_t compressed_size;
};

struct AssetTable {
    const Asset* entries;
    std::size_t count;

    const Asset* find(std::string_view path) const;
};

// Decompressed bytes of the asset, or nullopt when the path is unknown or the data is damaged.
std::optional<std::string> load_asset(const AssetTable& table, std::string_view path);

// Content type by file extension.
std::string_view mime_type_for(std::string_view path);

// The generated table of this build.
const AssetTable& stored_pages();

}  // namespace shell
