#pragma once

// Ownership of the C libraries' handles: one deleter per kind of handle and
// one unique_ptr alias per handle type. Every handle the platform gets from a
// library goes straight into one of these. The libraries' types are only
// declared here; their headers stay in the files that call them. File
// descriptors have their owner in the operating-system layer, included here
// for the imaging files that open one.

#include <cstdio>
#include <memory>

#include "platform/os/file_descriptor.h"

struct _VipsBlob;
struct _VipsImage;
struct heif_context;
struct heif_encoder;
struct heif_encoding_options;
struct heif_image;
struct heif_image_handle;
struct _cms_curve_struct;

namespace tessaline::platform {

struct HandleDeleter {
  void operator()(_VipsBlob* blob) const;
  void operator()(_VipsImage* image) const;  // g_object_unref
  void operator()(char** strings) const;     // a GLib string vector (g_strfreev)
  void operator()(heif_context* context) const;
  void operator()(heif_encoder* encoder) const;
  void operator()(heif_encoding_options* options) const;
  void operator()(heif_image* image) const;
  void operator()(heif_image_handle* handle) const;
  void operator()(std::FILE* file) const;
  void operator()(_cms_curve_struct* curve) const;  // an lcms tone curve
};

using VipsBlobPtr = std::unique_ptr<_VipsBlob, HandleDeleter>;
using VipsImagePtr = std::unique_ptr<_VipsImage, HandleDeleter>;
using GStringVector = std::unique_ptr<char*, HandleDeleter>;
using HeifContextPtr = std::unique_ptr<heif_context, HandleDeleter>;
using HeifEncoderPtr = std::unique_ptr<heif_encoder, HandleDeleter>;
using HeifEncodingOptionsPtr = std::unique_ptr<heif_encoding_options, HandleDeleter>;
using HeifImagePtr = std::unique_ptr<heif_image, HandleDeleter>;
using HeifImageHandlePtr = std::unique_ptr<heif_image_handle, HandleDeleter>;
using FilePtr = std::unique_ptr<std::FILE, HandleDeleter>;
using ToneCurvePtr = std::unique_ptr<_cms_curve_struct, HandleDeleter>;

// Memory that GLib allocated (g_free).
struct GFreeDeleter {
  void operator()(void* memory) const;
};
template <typename T>
using GlibPtr = std::unique_ptr<T, GFreeDeleter>;

// Memory that a C library allocated with malloc and hands over to us.
struct MallocDeleter {
  void operator()(void* memory) const;
};
template <typename T>
using MallocPtr = std::unique_ptr<T, MallocDeleter>;

// An lcms profile (cmsHPROFILE is a plain void*, so it gets a deleter of its
// own; cmsCloseProfile).
struct ProfileDeleter {
  void operator()(void* profile) const;
};
using ProfilePtr = std::unique_ptr<void, ProfileDeleter>;

// An lcms colour transform, a plain void* as well (cmsDeleteTransform).
struct TransformDeleter {
  void operator()(void* transform) const;
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

}  // namespace tessaline::platform
