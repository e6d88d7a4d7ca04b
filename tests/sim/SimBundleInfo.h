#pragma once

#include "platform/BundleInfo.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

namespace morvane::sim {

// The program's own bundle and the information dictionaries of other bundles. The own bundle
// answers "CFBundleIdentifier" and "CFBundleShortVersionString" from its own values unless an
// entry was set for its path.
class SimBundleInfo : public BundleInfo {
public:
    std::optional<std::string> ownBundleID() const override {
        std::lock_guard lock(mutex_);
        return ownID_;
    }
    std::optional<std::string> ownVersion() const override {
        std::lock_guard lock(mutex_);
        return ownVersion_;
    }
    std::string ownBundlePath() const override {
        std::lock_guard lock(mutex_);
        return ownPath_;
    }
    std::string processName() const override {
        std::lock_guard lock(mutex_);
        return processName_;
    }
    bool canVerifySignatures() const override {
        std::lock_guard lock(mutex_);
        return canVerifySignatures_;
    }
    std::optional<std::string> infoString(const std::string& bundlePath,
                                          const std::string& key) const override {
        std::lock_guard lock(mutex_);
        auto bundle = info_.find(bundlePath);
        if (bundle != info_.end()) {
            auto it = bundle->second.find(key);
            if (it != bundle->second.end())
                return it->second;
        }
        if (bundlePath == ownPath_) {
            if (key == "CFBundleIdentifier")
                return ownID_;
            if (key == "CFBundleShortVersionString")
                return ownVersion_;
        }
        return std::nullopt;
    }

    // A name set for the path, else the file name with every ".app" taken out, as the Mac's file
    // manager shows a bundle.
    std::optional<std::string> displayName(const std::string& bundlePath) const override {
        std::lock_guard lock(mutex_);
        if (auto it = names_.find(bundlePath); it != names_.end())
            return it->second;
        std::string name = bundlePath.substr(bundlePath.find_last_of('/') + 1);
        for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app"))
            name.erase(at, 4);
        if (name.empty())
            return std::nullopt;
        return name;
    }
    void setDisplayName(const std::string& bundlePath, std::optional<std::string> name) {
        std::lock_guard lock(mutex_);
        names_[bundlePath] = std::move(name);
    }

    void setOwnBundleID(std::optional<std::string> id) {
        std::lock_guard lock(mutex_);
        ownID_ = std::move(id);
    }
    void setOwnVersion(std::optional<std::string> version) {
        std::lock_guard lock(mutex_);
        ownVersion_ = std::move(version);
    }
    void setOwnBundlePath(std::string path) {
        std::lock_guard lock(mutex_);
        ownPath_ = std::move(path);
    }
    void setProcessName(std::string name) {
        std::lock_guard lock(mutex_);
        processName_ = std::move(name);
    }
    void setCanVerifySignatures(bool can) {
        std::lock_guard lock(mutex_);
        canVerifySignatures_ = can;
    }
    void setInfo(const std::string& bundlePath, const std::string& key, std::string value) {
        std::lock_guard lock(mutex_);
        info_[bundlePath][key] = std::move(value);
    }
    void removeInfo(const std::string& bundlePath, const std::string& key) {
        std::lock_guard lock(mutex_);
        auto bundle = info_.find(bundlePath);
        if (bundle != info_.end())
            bundle->second.erase(key);
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> ownID_ = "com.morvane.app";
    std::optional<std::string> ownVersion_ = "1.0.0";
    std::string ownPath_ = "/Applications/Morvane.app";
    std::string processName_ = "Morvane";
    bool canVerifySignatures_ = true;
    std::map<std::string, std::map<std::string, std::string>> info_;
    std::map<std::string, std::optional<std::string>> names_;
};

// Identifiers that count up, in the standard upper-case form of a version-4 UUID:
// 00000001-0000-4000-8000-000000000001, 00000002-0000-4000-8000-000000000002, ...: the count
// stands in front too, so names cut from a UUID's start (log folders) differ as well.
class SimIds : public IdSource {
public:
    explicit SimIds(std::uint64_t first = 1) : next_(first) {}
    std::string uuid() override {
        std::uint64_t n;
        {
            std::lock_guard lock(mutex_);
            n = next_++;
            ++issued_;
        }
        char buf[40];
        std::snprintf(buf, sizeof buf, "%08llX-0000-4000-8000-%012llX",
                      static_cast<unsigned long long>(n & 0xFFFFFFFFull),
                      static_cast<unsigned long long>(n & 0xFFFFFFFFFFFFull));
        return buf;
    }
    std::uint64_t issued() const {
        std::lock_guard lock(mutex_);
        return issued_;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t next_;
    std::uint64_t issued_ = 0;
};

} // namespace morvane::sim
