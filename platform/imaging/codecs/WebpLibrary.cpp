// libwebp through its demuxer, bound on the first WebP file the imaging layer reads: the program
// starts without them. The demuxer brings the decoder as its own dependency, and the lookups
// reach both. The functions are libwebp's as its headers declare them.
#include <webp/decode.h>
#include <webp/demux.h>

#include "dynlib/LazyLibrary.h"

#define LUMORA_WEBP_FUNCTIONS(X)                                                                  \
    X(void, WebPAnimDecoderDelete, (WebPAnimDecoder * dec), (dec))                                \
    X(int, WebPAnimDecoderGetInfo, (const WebPAnimDecoder* dec, WebPAnimInfo* info), (dec, info)) \
    X(int, WebPAnimDecoderGetNext, (WebPAnimDecoder * dec, uint8_t * *buf, int* timestamp),       \
      (dec, buf, timestamp))                                                                      \
    X(WebPAnimDecoder*, WebPAnimDecoderNewInternal,                                               \
      (const WebPData* a0, const WebPAnimDecoderOptions* a1, int a2), (a0, a1, a2))               \
    X(int, WebPAnimDecoderOptionsInitInternal, (WebPAnimDecoderOptions * a0, int a1), (a0, a1))   \
    X(uint8_t*, WebPDecodeBGRAInto,                                                               \
      (const uint8_t* data, size_t data_size, uint8_t* output_buffer, size_t output_buffer_size,  \
       int output_stride),                                                                        \
      (data, data_size, output_buffer, output_buffer_size, output_stride))                        \
    X(uint8_t*, WebPDecodeBGRInto,                                                                \
      (const uint8_t* data, size_t data_size, uint8_t* output_buffer, size_t output_buffer_size,  \
       int output_stride),                                                                        \
      (data, data_size, output_buffer, output_buffer_size, output_stride))                        \
    X(void, WebPDemuxDelete, (WebPDemuxer * dmux), (dmux))                                        \
    X(int, WebPDemuxGetChunk,                                                                     \
      (const WebPDemuxer* dmux, const char* fourcc, int chunk_number, WebPChunkIterator* iter),   \
      (dmux, fourcc, chunk_number, iter))                                                         \
    X(uint32_t, WebPDemuxGetI, (const WebPDemuxer* dmux, WebPFormatFeature feature),              \
      (dmux, feature))                                                                            \
    X(WebPDemuxer*, WebPDemuxInternal, (const WebPData* a0, int a1, WebPDemuxState* a2, int a3),  \
      (a0, a1, a2, a3))                                                                           \
    X(void, WebPDemuxReleaseChunkIterator, (WebPChunkIterator * iter), (iter))                    \
    X(VP8StatusCode, WebPGetFeaturesInternal,                                                     \
      (const uint8_t* a0, size_t a1, WebPBitstreamFeatures* a2, int a3), (a0, a1, a2, a3))

namespace {

constexpr const char* kSymbols[] = {LUMORA_WEBP_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Webp() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library = new lumora::dynlib::LazyLibrary({"libwebpdemux.so.2"}, kSymbols,
                                                           std::size(kSymbols), "libwebpdemux2");
    return *library;
}

}  // namespace

#define LUMORA_WEBP_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Webp(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_WEBP_FUNCTIONS(LUMORA_WEBP_FORWARD)
}
