// A plug's side of XEmbed's mapping rule. Only the embedder maps a plug: it
// reads XEMBED_MAPPED from the plug's _XEMBED_INFO and is to follow later
// changes of it through PropertyNotify. GTK writes the flag clear when the
// plug is created and sets it a moment after asking to dock, so an embedder
// that reads the property early and starts listening late never sees it set.
#pragma once

#include <gtk/gtk.h>

namespace gtkx {

// Whether the plug's window exists and its embedder has not mapped it.
bool AwaitsEmbedderMap(GtkPlug* plug);

// Has the X server report the plug's _XEMBED_INFO as changed, to whoever
// follows it, without changing its value. A window already gone is left
// as it is.
void AnnounceEmbedInfo(GtkPlug* plug);

}  // namespace gtkx
