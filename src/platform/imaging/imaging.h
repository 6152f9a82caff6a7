#pragma once

namespace tessaline::platform {

// Starts the imaging libraries once per process: libvips with its operation
// cache off, every libvips loader blocked except the few that the platform
// calls by name, and library warnings kept off the terminal. Later calls do
// nothing. Throws ImagingError when libvips cannot start.
void startImaging(const char* programName);

// The threads that the imaging libraries may use for one image: libvips'
// workers (at most 2) and x265's thread pool for a HEIC encode. Neither
// changes a single output byte. Process-wide: call from one thread at a time,
// before the first image or where no other call can run at once (the batch
// run's scheduler does, under its lock); libvips and x265 read it as an
// image's work starts.
// `libvipsAtMost` caps libvips' workers alone (under a task limit, where
// each of its workers takes a place the encoder could use).
void setImagingThreads(int threadsPerImage, int libvipsAtMost = 2);

// What setImagingThreads set, no more than the ceiling below; 2 until it is
// called.
int imagingThreads();

// Lowers the threads per image to one for the rest of the process, however
// many setImagingThreads asks for later: a thread of the libraries' was
// refused. Returns whether that took anything away (more than one was
// allowed before). Safe from any thread.
bool lowerImagingThreadsToOne();

}  // namespace tessaline::platform
