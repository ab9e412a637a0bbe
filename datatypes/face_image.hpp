// What image! asks of the GUI: `to image!` of a face is the backend's to answer. The backend
// defines it (gui/tui/gui_routines.cpp); the text-mode backend makes no image of a face.
#pragma once
#include "runtime/cell.hpp"

namespace zel::face_image {

// The image of a face into `out`: none! where the backend makes none.
void face_to_image(const cell* face, cell* out);

} // namespace zel::face_image
