#include "app/app.h"
#include "app/console_input.h"

#include <iostream>

int showMenu() {
    // Every line is flushed so it reaches the console before we block on input.
    std::cout << "\nChoose a model to load:" << std::endl;
    for (size_t k = 0; k < modelCatalogue.size(); ++k)
        std::cout << "  " << k + 1 << ". " << modelCatalogue[k].displayName << std::endl;
    std::cout << "  " << kQuitChoice << ". Quit" << std::endl;

    const Answer answer = readAnswer();
    switch (answer.kind) {
    case AnswerKind::Number:
        return answer.value;
    case AnswerKind::Rejected:
        return 0; // shown again
    case AnswerKind::Ended: // nothing more will ever arrive
    case AnswerKind::Quit:
        break;
    }
    return kQuitChoice;
}
