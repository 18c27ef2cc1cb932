#pragma once
// How the one web view is set up to start quickly, draw cheaply and stay small: the page
// is a single local document, so the engine's browser-sized caches, the features the page
// never uses and a blurred backdrop drawn without a GPU only cost time and memory.

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace sweepwell::shell::gtk {

// Whether the web view's compositing can count on a GPU. Without a GPU driver the engine
// composites through a software GL, where a backdrop blur costs about a second per dialog.
// SWEEPWELL_RENDERING=gpu or =software overrides the guess.
bool gpu_compositing();

// Without a GPU, has the engine paint with Skia's CPU rasteriser instead of through the
// software GL (shadows, text and tiles rasterised by GL shaders in software cost several
// times as much), and turns GTK's GL off (GDK_GL=disable), so the page is drawn without
// compositing at all. Must run before GTK starts, before the first web process starts and
// before other threads read the environment; a value already set in the environment is
// kept.
void choose_painting(bool gpu);

// A web context for one local page: no caches kept for other pages. The caller owns it.
WebKitWebContext* new_web_context();

// Turns off what the page never uses (WebGL, media, page cache, storage).
void tune_settings(WebKitSettings* settings);

// Tells the page, before any of its scripts run, whether compositing is done in software
// (`<html data-rendering="software">`), so that it leaves out effects it cannot afford.
void announce_rendering(WebKitUserContentManager* manager, bool gpu);

// The window and the view show the page's background colour from their first frame, while
// the web process is still starting.
void paint_page_background(GtkWidget* window, WebKitWebView* view);

}  // namespace sweepwell::shell::gtk
