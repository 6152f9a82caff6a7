#pragma once

// Files made to cost a decoder more than their pixels do: metadata by the
// hundred megabytes around a tiny image, progressive JPEGs of many empty
// scans. Written piece by piece, so a test can make one of any size without
// holding it.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tessaline::testing {

// One JPEG marker segment: FF, the marker, the length and `payload`.
std::string jpegSegment(std::uint8_t marker, const std::string& payload);

// The APP2 segments that carry `profile` as an embedded ICC profile.
std::string iccSegments(const std::string& profile);

// A progressive grey JPEG of width x height: one DC scan, then `acScans`
// scans of the AC coefficients that carry nothing but end-of-block runs (each
// a whole pass over the image, the first of them the only one needed), the
// last `damagedScans` of them with a bad Huffman code before their runs.
// `bogus` makes the AC scans refine bits that no scan sent.
std::string progressiveJpeg(int width, int height, int acScans, int damagedScans = 0, bool bogus = false);

// Writes `prefix`, then `piece` `repeat` times, then `suffix` to `path`.
void writeRepeated(const std::filesystem::path& path, const std::string& prefix, const std::string& piece,
                   std::int64_t repeat, const std::string& suffix);

// A small JPEG (`jpeg`, the file's bytes) with `megabytes` of XMP-like APP1
// segments after its start marker, `before` in front of them.
void writeJpegWithApp1(const std::filesystem::path& path, const std::string& jpeg, std::int64_t megabytes,
                       const std::string& before = "");

// A GIF (`gif`, the file's bytes) with a comment extension of `megabytes`
// ahead of its first image.
void writeGifWithComment(const std::filesystem::path& path, const std::string& gif, std::int64_t megabytes);

// A WebP (`webp`, the file's bytes) with a chunk of `fourcc` and `bytes` of
// zeros after its own chunks, inside its RIFF size.
void writeWebpWithChunk(const std::filesystem::path& path, const std::string& webp, const std::string& fourcc,
                        std::int64_t bytes);

// A PNG (`png`, the file's bytes) with `megabytes` one-megabyte tEXt chunks
// after its header chunk.
void writePngWithText(const std::filesystem::path& path, const std::string& png, std::int64_t megabytes);

}  // namespace tessaline::testing
