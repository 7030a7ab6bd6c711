// The groups of benchmark cases; each registers its cases and the rows of
// the summary table that compare them.
#pragma once

#include <string>

class QString;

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
// One step after opening a million points (open, cancel-and-reopen,
// select-one, drag-one, add-one-and-save, statistics) on the document and
// page given, run as this program started again with
// --fresh-point-edit=STEP DOCUMENT PAGE: prints the CPU seconds of the step,
// the peak KiB of the process, the step's own peak above what was resident
// before it, that resident KiB, and what shows the step was done.
int freshPointEditChild(const std::string &step, const std::string &document, const std::string &page);
// The 4096 x 4096 8-bit grey TIFF the point documents annotate, written once.
QString pointPageFile();
// Gobject XML of n bare points spread over that page, without blanks
// between the elements, as the sidecar that asked for these rows held them.
QString pointDocument(int n);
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
// The steps after opening a million points, each in a fresh process.
void registerPointEditCases();
// The notebook's form and batch save (needs the notebook's core library).
void registerNotebookCases();
// The window's batch save over the `count` images of folder, timed by the
// clock, as started with --fresh-batch-save=FOLDER COUNT; and QSaveFile
// replacing as many sidecars of the same bytes, as started with
// --fresh-qsavefiles=FOLDER COUNT. Each prints its seconds.
int freshBatchSaveChild(const std::string &folder, int count);
int freshQSaveFilesChild(const std::string &folder, int count);
// The upload of 1 GiB of files to a local HTTP server against curl; the
// record of unconfirmed uploads at 10,000 and 100,000 files.
void registerUploadCases();
void registerVideoCases();
// OME-TIFFs whose description lists 100,000 planes or holds a run of
// 640,000 blanks, opened with their tags; a set of 1,100 files read whole.
void registerOmeCases();
// Opens the OME-TIFF at `path` with its tags in a fresh process whose heap
// is faulted in first, as started with --fresh-ome-open=PATH: prints the
// CPU seconds an opening and the number of tags.
int freshOmeOpenChild(const std::string &path);
// --fresh-long-open=PATH: a long file opened to its first page (bench_ome.cpp).
int freshLongOpenChild(const std::string &path);
// --fresh-long-pages=FOLDER FILE: pages N, 3 and N - 1 of a long set's file.
int freshLongPagesChild(const std::string &folder, const std::string &file);
// Reads every page of the set of 1,100 one-plane files in `folder` with
// the open-file limit at 256, as started with --fresh-ome-set=FOLDER:
// prints the CPU seconds, the pages in place and the peak and starting
// memory in KiB.
int freshOmeSetChild(const std::string &folder);
// Reads every page of the set of 300 files split by channel in `folder`
// with the open-file limit at `limit` (0: as high as the process may set
// it), as started with --fresh-ome-channels=FOLDER LIMIT: prints the CPU
// seconds and the planes in place.
int freshOmeChannelsChild(const std::string &folder, int limit);
// The viewer opened on a TIFF with a 13 MB description and with a short
// one, each in a fresh process.
void registerViewerMetadataCases();
// Opens the viewer on the image at `path` and paints it, as started with
// --fresh-viewer-open=PATH: prints the CPU seconds and the description's
// length in characters.
int freshViewerOpenChild(const std::string &path);
// The upload record at `file` loaded ("load"), or loaded, four files
// remembered and saved ("save"), as started with --fresh-upload-record=MODE
// FILE: prints the CPU seconds of that alone.
int freshUploadRecordChild(const std::string &mode, const std::string &file);
// Windows showing texts of a megabyte and more by their beginning, each
// against the same with short texts; a million bare points one a line
// grown by one.
void registerLongTextCases();
// The annotation table of a plate of 1,000 to 10,000 images: the window
// opened and resized, and its first Print.
void registerPlateTableCases();
// The library with all its workers against one, and against libvips with as many.
void registerThreadCases();
// Figures measured once before the timed cases (peak memory of a stack load).
void measureStackMemory();

} // namespace bench
