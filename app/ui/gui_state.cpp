// gui_state: storage of the GUI-thread state.
#include "ui/gui_state.h"

GuiState& gui_state()
{
    static GuiState* const state = new GuiState;
    return *state;
}
