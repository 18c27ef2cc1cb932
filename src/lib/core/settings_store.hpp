#pragma once
// JSON-file key-value stores in the per-user data folder, one per resolved path, each
// loaded at most once per run and kept until exit. Changes are written 100 ms after the
// last one, at once on save(), and once more at exit. The file is replaced atomically.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "errors.hpp"
#include "records.hpp"

namespace sweepwell {

inline constexpr std::string_view kAppIdentifier = "dev.sweepwell.app";

class Store {
public:
    explicit Store(std::string file);
    ~Store();

    std::optional<nlohmann::ordered_json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::ordered_json value);
    bool remove(const std::string& key);
    // Cancels a pending delayed write and writes the whole map now.
    Result<void> save();

    const std::string& file() const { return file_; }

private:
    struct Impl;
    std::string file_;
    std::unique_ptr<Impl> impl_;
};

// "$XDG_DATA_HOME" (or "~/.local/share") joined with the application identifier.
Result<std::string> app_data_dir();

// Opens (or finds already open) the store `name` inside the data folder.
Result<std::shared_ptr<Store>> open_store(std::string_view name);

// The store's file text: two-space pretty JSON, "{}" when empty, no final newline.
std::string store_text(const nlohmann::ordered_json& map);

// The two commands on the store "config.json".
Result<AppConfig> get_config();
Result<void> save_config(const AppConfig& config);

// Writes every open store once more, ignoring failures.
void flush_all_stores();

}  // namespace sweepwell
