// Decode failures as the user reads them. The message is a sentence for the user; a failed call
// into lumora_core carries its status as an inner NativeCodecException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/Errors.h"

namespace lumora {

class NativeCodecException : public Error {
public:
    explicit NativeCodecException(int32_t code)
        : Error("lumora_core error " + std::to_string(code)), code_(code) {}
    int32_t Code() const noexcept { return code_; }
    const char* TypeName() const noexcept override { return "NativeCodecException"; }

private:
    int32_t code_;
};

class ImageDecodeException : public Error {
public:
    explicit ImageDecodeException(const std::string& message) : Error(message) {}
    // The inner error is the low-level cause (a codec status, an imaging-layer failure, an
    // input/output error), kept for error reports.
    ImageDecodeException(const std::string& message, std::shared_ptr<const std::exception> inner)
        : Error(message), inner_(std::move(inner)) {}
    const char* TypeName() const noexcept override { return "ImageDecodeException"; }

    const std::exception* Inner() const noexcept { return inner_.get(); }
    const std::exception* InnerFailure() const noexcept override { return inner_.get(); }
    // The codec library's status when this failure came from it, else null.
    const NativeCodecException* NativeInner() const noexcept {
        return dynamic_cast<const NativeCodecException*>(inner_.get());
    }

private:
    std::shared_ptr<const std::exception> inner_;
};

}  // namespace lumora
