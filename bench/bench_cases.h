// The groups of benchmark cases; each registers its cases and the rows of
// the summary table that compare them.
#pragma once

#include <string>

namespace bench {

void registerStackCases();
void registerResampleCases();
// The resampling of a fresh process, run as this program started again
// with --fresh-resample=SPEC: prints the CPU seconds of the first and the
// second call.
int freshResampleChild(const std::string &spec);
// The viewer window showing the points' page opens the gobject XML of the
// file once, as started with --fresh-points=FILE: prints the CPU seconds of
// the opening, the rows read, the peak and the earlier resident KiB.
int freshPointsChild(const std::string &file);
// The notebook's thumbnails against libvips' in one process and as whole
// commands.
void registerThumbnailCases();
// One large compressed page on every processor against one.
void registerPageCases();
void registerLevelCases();
void registerPyramidCases();
void registerOibCases();
void registerViewerCases();
// The annotation layer's repaint with 5,000 gobjects against the image render.
void registerAnnotationCases();
// The notebook's form and batch save (needs the notebook's core library).
void registerNotebookCases();
// The upload of 1 GiB of files to a local HTTP server against curl.
void registerUploadCases();
void registerVideoCases();
// OME-TIFFs whose description lists 100,000 planes or holds a run of
// 640,000 blanks, opened with their tags.
void registerOmeCases();
// The library with all its workers against one, and against libvips with as many.
void registerThreadCases();
// Figures measured once before the timed cases (peak memory of a stack load).
void measureStackMemory();

} // namespace bench
