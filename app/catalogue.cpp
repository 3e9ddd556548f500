/*
 * Holds the rows the menu prints, where answer 2 picks row index 1.
 */
#include "app/app.h"

const std::array<ModelEntry, 3> modelCatalogue{{
    {"Tavik Prism", "tavikprisme.obj", "texture.ppm"},
    {"Pyramid", "pyramid.obj", "texture.ppm"},
    {"Grass Block", "Grass_Block.obj", "texturegrass.ppm"},
}};
