#pragma once
// A file that passes every call on to the one it wraps, so that a wrapper
// overrides only what it changes.

#include "file_system.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace blevox {

class ForwardingFile : public RandomAccessFile {
public:
    explicit ForwardingFile(std::unique_ptr<RandomAccessFile> inner) : inner_(std::move(inner)) {}

    std::uint64_t Size() override { return inner_->Size(); }
    void ReadAt(std::uint64_t offset, char* data, std::size_t n) override { inner_->ReadAt(offset, data, n); }
    void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override { inner_->WriteAt(offset, data, n); }
    void Flush() override { inner_->Flush(); }
    void Close() override { inner_->Close(); }
    FileIdentity Identity() override { return inner_->Identity(); }
    const std::string& path() const override { return inner_->path(); }
    std::uint64_t StoredUntil(std::uint64_t offset) override { return inner_->StoredUntil(offset); }
    std::uint64_t StoredFrom(std::uint64_t offset) override { return inner_->StoredFrom(offset); }
    void Extend(std::uint64_t size) override { inner_->Extend(size); }
    std::intptr_t SystemHandle() override { return inner_->SystemHandle(); }

protected:
    RandomAccessFile& inner() { return *inner_; }

private:
    std::unique_ptr<RandomAccessFile> inner_;
};

}  // namespace blevox
