#include "analysis/builtin_table.hpp"

#include <functional>

#include <fmt/format.h>

#include "analysis/tools/runners.hpp"

namespace tolvane::analysis {

namespace {

// The table as users, scripts and plugins see it: ids, labels, categories,
// descriptions and parameters exactly as shown. Runners are attached below.
std::vector<ToolSpec> make_table() {
  std::vector<ToolSpec> tools = {
    {"polygonToLine", "Polygon To Line", "Data Management › Features",
     "Converts polygon boundaries, including holes, to multipart lines. Shared boundaries are kept for each feature.",
     {
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"splitLineAtVertices", "Split Line At Vertices", "Data Management › Features",
     "Writes a separate two-vertex line for each consecutive vertex pair.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"featureEnvelopeToPolygon", "Feature Envelope To Polygon", "Data Management › Features",
     "Writes one axis-aligned bounding rectangle per feature in stored longitude/latitude coordinates. Zero-area envelopes are skipped.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"unsplitLine", "Unsplit Line", "Data Management › Features",
     "Joins exact endpoint matches through degree-two nodes when all attributes agree. Branches stay separate.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"buffer", "Buffer", "Analysis › Proximity",
     "Creates polygons around input features at a given distance.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "distance", "Distance", "100", "", true},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"Kilometers", "Meters", "Miles", "Feet"}, ""}, "units", "Units", "\"Kilometers\"", "", false},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"None", "All"}, ""}, "dissolve", "Dissolve", "\"None\"", "", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"clip", "Clip", "Analysis › Extract",
     "Extracts the parts of input features that fall inside clip polygons.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "clip", "Clip Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"erase", "Erase", "Analysis › Overlay",
     "Removes the parts of input features that fall inside erase polygons.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "erase", "Erase Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"intersect", "Intersect", "Analysis › Overlay",
     "Splits input features where they overlap overlay polygons, keeping both layers' attributes.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "overlay", "Overlay Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"identity", "Identity", "Analysis › Overlay",
     "Splits input features by overlay polygons, keeping every part: those inside get the overlay's attributes.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "overlay", "Identity Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"union", "Union", "Analysis › Overlay",
     "Combines two polygon layers into every piece either covers, with the attributes of both where they overlap.",
     {
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "overlay", "Union Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"symmetricalDifference", "Symmetrical Difference", "Analysis › Overlay",
     "Keeps the parts of two polygon layers that only one of them covers, with that layer's attributes.",
     {
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "overlay", "Overlay Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"update", "Update", "Analysis › Overlay",
     "Replaces the parts of input polygons that update polygons cover with the update polygons themselves.",
     {
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "update", "Update Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"split", "Split", "Analysis › Extract",
     "Clips input features by each split polygon, writing one layer per split polygon or split field value.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "split", "Split Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "field", "Split Field", "", "A field of the split features. Polygons sharing a value make one layer, named by it. Leave empty for one layer per polygon, named by its id.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "The start of each layer's name, before an underscore and its value. Leave empty for the input's name.", false}
     },
     {}},
    {"dissolve", "Dissolve", "Data Management › Generalization",
     "Merges polygons that share a field value into one feature per value.",
     {
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Field, "", false, {}, ""}, "field", "Dissolve Field", "", "", false},
        {ParamKind{ParamKind::Tag::FieldStatistics, "input", false, {}, ""}, "statistics", "Statistics", "", "Summary fields to add, as (field, statistic) pairs over each group's polygons, e.g. [{\"field\": \"pop\", \"statistic\": \"SUM\"}] adds SUM_pop. The statistics of Summary Statistics.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "separator", "Separator", "\", \"", "Put between the values CONCATENATE joins.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"near", "Near", "Analysis › Proximity",
     "Adds the distance to the nearest feature of another layer, its id and the nearest point on it.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "near", "Near Features", "", "", true},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "distance", "Search Distance", "", "Features with nothing this near get empty values. Leave empty to search without a limit.", false},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"Kilometers", "Meters", "Miles", "Feet"}, ""}, "units", "Distance Units", "\"Kilometers\"", "", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"convexHull", "Minimum Bounding Geometry", "Data Management › Features",
     "Encloses each feature, or all features, in its convex hull.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"All", "None"}, ""}, "group", "Group Option", "\"All\"", "", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"featureToPoint", "Feature To Point", "Data Management › Features",
     "Creates a point inside each input feature.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"merge", "Merge", "Data Management › General",
     "Appends vector layers of the same geometry type into a new layer, optionally combining their attributes.",
     {
        {ParamKind{ParamKind::Tag::VectorLayers, "", false, {}, ""}, "inputs", "Input Layers", "", "Layer names or local file paths (desktop), in order; selections are honored in each layer.", true},
        {ParamKind{ParamKind::Tag::Bool, "", false, {}, ""}, "attributes", "Preserve Attributes", "true", "Combines matching fields. Incompatible field types get separate names; missing values are empty.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"featureVerticesToPoints", "Feature Vertices To Points", "Data Management › Features",
     "Creates a point at each vertex of the input features.",
     {
        {ParamKind{ParamKind::Tag::VectorLayer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"pointsAlongLines", "Points Along Lines", "Data Management › Features",
     "Creates points at a set distance along each line, or each polygon ring.",
     {
        {ParamKind{ParamKind::Tag::VectorLayer, "", false, {}, ""}, "input", "Input Features", "", "A line or polygon layer. Each part of a line, and each ring of a polygon, is walked on its own.", true},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "distance", "Distance", "1", "The distance between points, measured on the ground.", true},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"Kilometers", "Meters", "Miles", "Feet"}, ""}, "units", "Units", "\"Kilometers\"", "", false},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "startOffset", "Start Offset", "0", "How far along each part the first point is, in the same units.", false},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "endOffset", "End Offset", "0", "How far before each part's end the points stop, in the same units.", false},
        {ParamKind{ParamKind::Tag::Bool, "", false, {}, ""}, "includeEnd", "Include End Point", "false", "Also a point where each part's points stop, when the distance doesn't land there. (The first is always at the start offset.)", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"xyTableToPoint", "XY Table To Point", "Data Management › Features",
     "Creates points from a table's x and y coordinate fields.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Table", "", "", true},
        {ParamKind{ParamKind::Tag::CoordinateField, "", false, {}, ""}, "x", "X Field", "", "Longitude or easting: numbers, or text holding them. A single comma is the decimal separator (1,234 is 1.234).", true},
        {ParamKind{ParamKind::Tag::CoordinateField, "", false, {}, ""}, "y", "Y Field", "", "Latitude or northing, read as the X field is.", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "crs", "Coordinate System", "\"EPSG:4326\"", "The coordinates' system, as EPSG:<code> or WKT; longitude/latitude (EPSG:4326) when empty.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"simplify", "Simplify", "Cartography › Generalization",
     "Removes vertices that deviate less than a tolerance (Douglas–Peucker).",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "tolerance", "Tolerance (km)", "25", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"tissot", "Tissot's Indicatrix", "Cartography › Projections",
     "Geodesic circles on a grid that show how the map's projection distorts scale, area and angles.",
     {
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "spacing", "Grid Spacing (degrees)", "30", "", false},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "radius", "Circle Radius (km)", "500", "", false},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"World", "Map Extent"}, ""}, "area", "Area", "\"World\"", "Map Extent fills the view: for a country or a state, use a smaller spacing and radius.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"a5Grid", "A5 Grid", "Analysis › DGGS",
     "A5's equal-area pentagonal cells at a resolution, over the map's extent, a layer or the world, as polygons with their ids.",
     {
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "resolution", "Resolution (0–30)", "5", "Each step divides a cell into about four: resolution 5 cells are about 33,000 km², 9 about 130 km², 12 about 2 km².", false},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"Map Extent", "Input Layer", "World"}, ""}, "area", "Area", "\"Map Extent\"", "Input Layer covers its polygons (or the extent of its points and lines).", false},
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Layer", "", "", false},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"Overlapping", "Center"}, ""}, "containment", "Cells", "\"Overlapping\"", "Overlapping covers the area without gaps; Center keeps the cells whose centre is inside.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"a5Aggregate", "Aggregate Points to A5", "Analysis › DGGS",
     "Counts a layer's points by the A5 cell holding them (cells of equal area, so the count is a density), with a field's sum and mean.",
     {
        {ParamKind{ParamKind::Tag::PointLayer, "", false, {}, ""}, "input", "Input Points", "", "", true},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "resolution", "Resolution (0–30)", "9", "", false},
        {ParamKind{ParamKind::Tag::NumericField, "", false, {}, ""}, "field", "Field to Sum and Average", "", "A feature's value counts once in each cell: a multipoint's, however many of its points fall in the cell.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"selectByLocation", "Select Layer By Location", "Data Management › Layers and Table Views",
     "Selects features that intersect features in another layer.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "select", "Selecting Features", "", "", true},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "distance", "Search Distance", "0", "", false},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"Kilometers", "Meters", "Miles", "Feet"}, ""}, "units", "Units", "\"Kilometers\"", "", false},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"No", "Yes"}, ""}, "invert", "Invert", "\"No\"", "", false}
     },
     {}},
    {"selectByAttributes", "Select Layer By Attribute", "Data Management › Layers and Table Views",
     "Selects features with a SQL where clause, e.g. pop_est > 1000000.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Rows", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "where", "Where Clause", "", "", true}
     },
     {}},
    {"countPoints", "Summarize Within", "Analysis › Summarize",
     "Counts the points that fall inside each polygon.",
     {
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "polygons", "Input Polygons", "", "", true},
        {ParamKind{ParamKind::Tag::PointLayer, "", false, {}, ""}, "points", "Input Summary Features", "", "", true},
        {ParamKind{ParamKind::Tag::FieldStatistics, "points", false, {}, ""}, "statistics", "Statistics", "", "Summary fields to add, as (field, statistic) pairs over the points in each polygon, e.g. [{\"field\": \"pop\", \"statistic\": \"SUM\"}] adds SUM_pop. The statistics of Summary Statistics.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "separator", "Separator", "\", \"", "Put between the values CONCATENATE joins.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"calculateGeometry", "Calculate Geometry Attributes", "Data Management › Features",
     "Adds geodesic area (km²), length (km) or centroid coordinates as fields.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true}
     },
     {}},
    {"summaryStatistics", "Summary Statistics", "Analysis › Statistics",
     "Statistics of fields, for the whole table or for each group of records sharing the case fields' values.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Table", "", "", true},
        {ParamKind{ParamKind::Tag::FieldStatistics, "input", false, {}, ""}, "statistics", "Statistics", "", "The statistics to compute, as (field, statistic) pairs, e.g. [{\"field\": \"income\", \"statistic\": \"MEDIAN\"}]. Statistics: COUNT, SUM, MEAN, MIN, MAX, RANGE, STD, VARIANCE, MEDIAN, P1 to P99, IQR, CV, MODE, MINORITY, UNIQUE, FIRST, LAST, CONCATENATE, NULLS; a text field takes COUNT, MIN, MAX, FIRST, LAST, UNIQUE, CONCATENATE, MODE, MINORITY and NULLS. Leave empty to use Statistics Field.", false},
        {ParamKind{ParamKind::Tag::NumericField, "", false, {}, ""}, "field", "Statistics Field", "", "Without Statistics: the field whose count, sum, mean, min, max and standard deviation are computed.", false},
        {ParamKind{ParamKind::Tag::Fields, "input", false, {}, ""}, "case", "Case Fields", "", "Groups records by the combination of these fields' values. Scripts and the AI Assistant can give several fields as a list.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "separator", "Separator", "\", \"", "Put between the values CONCATENATE joins.", false}
     },
     {}},
    {"pivotTable", "Pivot Table", "Analysis › Statistics",
     "Turns a field's values into fields: a row for each combination of the row fields' values, a column for each value of the pivot field.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Table", "", "", true},
        {ParamKind{ParamKind::Tag::Fields, "input", false, {}, ""}, "fields", "Row Fields", "", "Makes a row for each combination of these fields' values. Leave empty for one row for the whole table. Scripts and the AI Assistant can give several fields as a list.", false},
        {ParamKind{ParamKind::Tag::Field, "", false, {}, ""}, "pivot", "Pivot Field", "", "Makes a field for each of this field's values, sorted by value.", true},
        {ParamKind{ParamKind::Tag::Field, "", false, {}, ""}, "value", "Value Field", "", "The field whose values fill the table.", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "statistic", "Statistic", "", "Combines the values of the records sharing a row and a column: COUNT, SUM, MEAN, MIN, MAX, RANGE, STD, VARIANCE, MEDIAN, P1 to P99, IQR, CV, MODE, MINORITY, UNIQUE, FIRST, LAST, CONCATENATE or NULLS; a text field takes COUNT, MIN, MAX, FIRST, LAST, UNIQUE, CONCATENATE, MODE, MINORITY and NULLS. Leave empty to place each value as it is; then a row and column can hold one record at most.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "separator", "Separator", "\", \"", "Put between the values CONCATENATE joins.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"tabulateIntersection", "Tabulate Intersection", "Analysis › Statistics",
     "How much of each zone each class of polygons covers, with the classes' totals shared out to the zones by area.",
     {
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "zones", "Input Zone Features", "", "", true},
        {ParamKind{ParamKind::Tag::Fields, "zones", false, {}, ""}, "zoneFields", "Zone Fields", "", "Zones sharing these fields' values make one zone. Scripts and the AI Assistant can give several fields as a list.", true},
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "classes", "Input Class Features", "", "", true},
        {ParamKind{ParamKind::Tag::Fields, "classes", false, {}, ""}, "classFields", "Class Fields", "", "Class features sharing these fields' values make one class. Leave empty to treat them all as one class.", false},
        {ParamKind{ParamKind::Tag::Fields, "classes", false, {}, ""}, "sumFields", "Sum Fields", "", "Numeric fields of the class features whose values are shared out to the zones by the part of each feature's area in them.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"exportFeatures", "Export Features", "Conversion",
     "Copies the (selected) features of a layer to a new layer.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "input", "Input Features", "", "", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "where", "Expression", "", "", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"idwInterpolation", "IDW Interpolation", "Analysis › Interpolation",
     "Interpolates a raster surface from feature values by inverse distance weighting, as QGIS does.",
     {
        {ParamKind{ParamKind::Tag::VectorLayer, "", false, {}, ""}, "input", "Vector Layer", "", "Points, or lines and polygons whose vertices are used as points.", true},
        {ParamKind{ParamKind::Tag::NumericField, "", false, {}, ""}, "field", "Interpolation Attribute", "", "", true},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "power", "Distance Coefficient P", "2", "How fast a point's weight falls off with distance (weight = 1/distanceᴾ). 0 averages every point.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "extent", "Extent", "", "xmin,ymin,xmax,ymax in degrees; the input's extent when empty.", false},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "pixelSize", "Pixel Size (°)", "", "The output cell size in degrees; 300 cells across the extent when empty.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"spatialJoin", "Spatial Join", "Analysis › Overlay",
     "Joins attributes from a join layer to a target layer based on their spatial relationship.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "target", "Target Features", "", "The features that receive joined attributes.", true},
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "join", "Join Features", "", "The features whose attributes are joined.", true},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"Intersects", "Contains", "Within", "Have their center in", "Largest overlap", "Closest", "Within a distance"}, ""}, "match", "Match Option", "\"Intersects\"", "The spatial relationship between target and join features. Have their center in uses the point Feature To Point gives; Largest overlap joins the polygon covering most of a polygon (by area) or line (by length); Closest joins the nearest feature; Within a distance joins those within the search distance, nearest first.", false},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "distance", "Search Distance", "", "Closest: how far to look (no limit when empty). Within a distance: required. Measured on the ground.", false},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"Kilometers", "Meters", "Miles", "Feet"}, ""}, "units", "Distance Units", "\"Kilometers\"", "", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "distanceField", "Distance Field", "", "A field added for the distance to the joined feature, in the distance units (Closest and Within a distance).", false},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"Join one to one", "Join one to many"}, ""}, "operation", "Join Operation", "\"Join one to one\"", "One to one joins the first match and counts total matches; one to many creates a row for each match.", false},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"Keep all", "Keep only matching"}, ""}, "keepAll", "Target Records", "\"Keep all\"", "Whether target features without matching join features are kept.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "prefix", "Field Prefix", "\"join_\"", "Prefix added to join feature fields to avoid collision.", false},
        {ParamKind{ParamKind::Tag::FieldStatistics, "join", true, {}, ""}, "merge", "Merge Rules", "", "One to one: how the values of several matches are combined, e.g. [{\"field\": \"units\", \"rule\": \"sum\"}]. Rules: first, last, sum, mean, min, max, count, join (with a \"delimiter\"). Other fields keep the first match.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"kriging", "Ordinary Kriging", "Analysis › Interpolation",
     "Interpolates a 2-band raster surface (Prediction and Variance) from point features using Ordinary Kriging.",
     {
        {ParamKind{ParamKind::Tag::VectorLayer, "", false, {}, ""}, "input", "Vector Layer", "", "Points (or bounding-box centres for lines and polygons) with values to interpolate.", true},
        {ParamKind{ParamKind::Tag::NumericField, "", false, {}, ""}, "field", "Interpolation Attribute", "", "", true},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"Spherical", "Exponential", "Gaussian"}, ""}, "model", "Variogram Model", "\"Spherical\"", "Spatial autocorrelation model: Spherical, Exponential, or Gaussian.", false},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "neighbours", "Max Neighbors", "12", "Number of nearest points to solve with (default 12, max 32).", false},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "nugget", "Nugget", "", "Micro-scale variance/measurement error at zero distance (default 0).", false},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "sill", "Sill", "", "Total asymptotic variance (defaults to sample variance).", false},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "range", "Range (Degrees)", "", "Spatial correlation distance in degrees (defaults to 1/3 extent diagonal).", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "extent", "Extent", "", "xmin,ymin,xmax,ymax in degrees; the input's extent when empty.", false},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "pixelSize", "Pixel Size (°)", "", "The output cell size in degrees; up to 250 cells across the extent when empty.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "", false}
     },
     {}},
    {"zonalStats", "Zonal Statistics", "Analysis › Raster",
     "Calculates raster summary statistics for each polygon feature.",
     {
        {ParamKind{ParamKind::Tag::RasterLayer, "", false, {}, ""}, "raster", "Input Raster", "", "The raster containing pixel values to summarize.", true},
        {ParamKind{ParamKind::Tag::PolygonLayer, "", false, {}, ""}, "polygons", "Zone Polygons", "", "Polygon layer defining the zones.", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "bands", "Bands", "\"1\"", "1-based band number(s) (e.g. 1 or [1, 2]); defaults to band 1.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "stats", "Statistics", "\"All\"", "Statistical operations: All, Mean, Min, Max, Sum, Count, StdDev (comma-separated or array); defaults to All.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "prefix", "Field Prefix", "", "Prefix for generated fields; defaults to raster/band name.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "Output polygon layer name.", false}
     },
     {}},
    {"rasterToPmtiles", "Raster to PMTiles", "Analyze › Tools",
     "Exports a styled raster layer as Web Mercator PNG tiles in a PMTiles archive.",
     {
        {ParamKind{ParamKind::Tag::RasterLayer, "", false, {}, ""}, "input", "Input Layer", "", "The raster's current style, bands and resampling are used.", true},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "minZoom", "Minimum Zoom", "", "Minimum tile zoom, an integer from 0 to 16.", true},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "maxZoom", "Maximum Zoom", "", "Maximum tile zoom, an integer from minZoom to 16.", true},
        {ParamKind{ParamKind::Tag::SaveFile, "", false, {}, "pmtiles"}, "output", "Output", "", "Write a .pmtiles archive.", false}
     },
     {}},
    {"vectorToPmtiles", "Vector to PMTiles", "Analyze › Tools",
     "Exports a vector layer as a Web Mercator vector-tile PMTiles archive.",
     {
        {ParamKind{ParamKind::Tag::VectorLayer, "", false, {}, ""}, "input", "Input Layer", "", "", true},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "minZoom", "Minimum Zoom", "", "Minimum tile zoom, an integer from 0 to 16.", true},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "maxZoom", "Maximum Zoom", "", "Maximum tile zoom, an integer from minZoom to 16.", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "sourceLayer", "Source-layer Name", "", "Name inside the vector-tile archive; defaults to the input layer name.", false},
        {ParamKind{ParamKind::Tag::SaveFile, "", false, {}, "pmtiles"}, "output", "Output", "", "Write a .pmtiles archive.", false}
     },
     {}},
    {"kernelDensity", "Kernel Density", "Analysis › Density",
     "Calculates a magnitude-per-unit-area surface from point features using a kernel function.",
     {
        {ParamKind{ParamKind::Tag::PointLayer, "", false, {}, ""}, "input", "Input Points", "", "Point features to calculate density from (for multipoints, each point component receives the feature's weight).", true},
        {ParamKind{ParamKind::Tag::NumericField, "", false, {}, ""}, "field", "Population Field", "", "Numeric weight or count for each point (default 1.0; multipoint parts each receive this weight).", false},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "radius", "Search Radius", "", "Search bandwidth in CRS linear units (default or 0: Silverman's rule of thumb, or 1000 units for single/coincident points).", false},
        {ParamKind{ParamKind::Tag::Number, "", false, {}, ""}, "pixelSize", "Pixel Size", "", "Output cell size in CRS linear units (default: ~250 cells along the longer side of the extent).", false},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"Quartic", "Gaussian"}, ""}, "kernel", "Kernel Type", "\"Quartic\"", "Kernel function: Quartic (biweight, default) or Gaussian (truncated at 3σ).", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "extent", "Extent", "", "xmin,ymin,xmax,ymax in CRS linear units; points expanded by bandwidth when empty.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "crs", "Coordinate System", "", "Projected coordinate system (e.g. EPSG:32618); defaults to the layer's CRS when projected, or required when the layer has none or is in degrees.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "Output raster layer name.", false}
     },
     {}},
    {"joinField", "Join Field", "Data Management › Joins",
     "Joins attributes from a source table or layer to a target layer or table based on matching key values.",
     {
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "target", "Target Table / Layer", "", "The layer or table that receives joined attributes.", true},
        {ParamKind{ParamKind::Tag::Field, "", false, {}, ""}, "targetField", "Target Key Field", "", "The key field in the target layer/table used for matching.", true},
        {ParamKind{ParamKind::Tag::Layer, "", false, {}, ""}, "joinTable", "Source Table / Layer", "", "The table or layer whose attributes are joined.", true},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "joinField", "Source Key Field", "", "The key field in the source table/layer used for matching; defaults to the target key field name when empty.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "fields", "Transfer Fields", "", "Source fields to transfer (comma-separated or JSON array; all non-key fields if omitted).", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "prefix", "Field Prefix", "", "Optional prefix prepended to transferred field names.", false},
        {ParamKind{ParamKind::Tag::Choice, "", false, {"First", "Last", "Error"}, ""}, "duplicates", "Duplicate Keys", "\"First\"", "How to handle duplicate keys in the source table: First (first row), Last (last row), or Error.", false},
        {ParamKind{ParamKind::Tag::Text, "", false, {}, ""}, "output", "Output Name", "", "Name for the output joined layer or table.", false}
     },
     {}},
  };
  for (auto& t : tools) {
    t.run = builtin_runner(t.id);
    if (!t.run)
      t.run = [label = t.label](const InputProvider&, const nlohmann::json&) -> ToolOutcome {
        return std::unexpected(fmt::format("{} is not available in this build", label));
      };
  }
  return tools;
}

const std::vector<ToolSpec>& table() {
  static const auto* t = new std::vector<ToolSpec>(make_table());
  return *t;
}

}  // namespace

std::span<const ToolSpec> builtin_tools() { return table(); }

bool is_builtin(const ToolSpec& tool) {
  const auto& t = table();
  std::less<const ToolSpec*> less;
  return !t.empty() && !less(&tool, t.data()) && less(&tool, t.data() + t.size());
}

}  // namespace tolvane::analysis
