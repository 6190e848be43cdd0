// The settings packet: the XMP text that carries the processing settings of a tone-mapping
// or fusion run, embedded in saved images and stored alone as preset files.
#pragma once

#include "foundation/method_settings.h"

namespace vt {

// Base of the settings namespace URI; a block's URI is this, "vantoral_settings" and a
// two-digit index. Writer, block counter and reader recognise blocks by it.
inline constexpr char kXmpSettingsNamespaceBase[] = "http://ns.vantoralpro.com/";
// The RDF syntax namespace and the XMP auxiliary (aux) schema namespace.
inline constexpr char kXmpRdfNamespace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr char kXmpAuxNamespace[] = "http://ns.adobe.com/exif/1.0/aux/";

// The modes of embed_xmp below the settings indices, and the offset added to a method number
// for a settings block without the XMP wrapper.
enum XmpEmbedMode : int { kXmpMeasure = 0, kXmpWrite = 1 };
inline constexpr int kXmpBlockOnly = 200;

// Builds the packet into `out`, or measures it. mode 0 measures only (out may be null);
// mode 1 writes with settings index 1; a mode above 1 writes and is the index (indices
// above 99 are written as 01, so the text always fits the measure). method is the
// processing method, or the method plus 200 for a settings block without the XMP wrapper.
// The lens (lensLength > 0) is written XML-escaped. Returns the bytes measured or written;
// no NUL is added.
int embed_xmp(int mode, int method, const MethodSettings* settings, int lensLength, const char* lensText,
              char* out);

// index 0: returns the length of the method's settings block (no wrapper, no lens). Any
// other index inserts that block, numbered index, right after the rdf:RDF tag of the
// packetLength bytes of `packet` (the last a NUL), in a buffer of packetLength + blockLength
// bytes. Returns blockLength, or a negative value with the packet unchanged.
int insert_xmp(int index, int method, const MethodSettings* settings, int packetLength, int blockLength,
               char* packet);

// Number of settings namespace declarations in the length bytes of text (the last must be a
// NUL; -3 when it is not).
int vtsettings_occurences_in_xmp(int length, const char* text);

// Writes the whole packet of the method as a preset file. Returns 1, -1 (cannot create),
// -2 (method without a settings form; nothing created), -3 (write failed), -4.
int write_xmp(const char* path, int method, const MethodSettings* settings);

}  // namespace vt
