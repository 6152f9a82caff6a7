/*
 * Gives each C handle back to the library that made it, with overload resolution on the pointer
 * type choosing the release call. The bodies live here so that the header needs only forward
 * declarations.
 */
#include "platform/imaging/handles.h"

#include <cstdlib>

#include <lcms2.h>
#include <libheif/heif.h>
#include <vips/vips.h>

namespace tessaline::platform {

void HandleDeleter::operator()(_VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
// Drops one reference; the image lives on while anything else holds another.
void HandleDeleter::operator()(_VipsImage* image) const { g_object_unref(image); }
void HandleDeleter::operator()(char** strings) const { g_strfreev(strings); }
void HandleDeleter::operator()(heif_context* context) const { heif_context_free(context); }
void HandleDeleter::operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
void HandleDeleter::operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
void HandleDeleter::operator()(heif_image* image) const { heif_image_release(image); }
void HandleDeleter::operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
// unique_ptr skips its deleter for null, so fclose is not handed a null pointer.
void HandleDeleter::operator()(std::FILE* file) const { std::fclose(file); }
void HandleDeleter::operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }

// This deleter and the three below take void*, so the compiler can't catch a mix-up: the owner
// type picked for a pointer decides how it is released.
void ProfileDeleter::operator()(void* profile) const { cmsCloseProfile(profile); }
void TransformDeleter::operator()(void* transform) const { cmsDeleteTransform(transform); }
void GFreeDeleter::operator()(void* memory) const { g_free(memory); }
void MallocDeleter::operator()(void* memory) const { std::free(memory); }

}  // namespace tessaline::platform
