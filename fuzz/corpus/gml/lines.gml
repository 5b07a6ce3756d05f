<?xml version="1.0" encoding="utf-8" ?>
<ogr:FeatureCollection
     gml:id="aFeatureCollection"
     xmlns:ogr="http://ogr.maptools.org/"
     xmlns:gml="http://www.opengis.net/gml/3.2">
  <gml:boundedBy><gml:Envelope srsDimension="3" srsName="urn:ogc:def:crs:EPSG::4326"><gml:lowerCorner>59 10 1</gml:lowerCorner><gml:upperCorner>61 12 14</gml:upperCorner></gml:Envelope></gml:boundedBy>
                                                                                                                                                    
  <ogr:featureMember>
    <ogr:lines gml:id="lines.0">
      <gml:boundedBy><gml:Envelope srsDimension="3" srsName="urn:ogc:def:crs:EPSG::4326"><gml:lowerCorner>59.1 10.1 12</gml:lowerCorner><gml:upperCorner>59.25 10.3 14</gml:upperCorner></gml:Envelope></gml:boundedBy>
      <ogr:geometryProperty><gml:LineString srsName="urn:ogc:def:crs:EPSG::4326" gml:id="lines.geom.0"><gml:posList srsDimension="3">59.1 10.1 12 59.2 10.2 13 59.25 10.3 14</gml:posList></gml:LineString></ogr:geometryProperty>
      <ogr:name>E6</ogr:name>
      <ogr:len>3.5</ogr:len>
    </ogr:lines>
  </ogr:featureMember>
  <ogr:featureMember>
    <ogr:lines gml:id="lines.1">
      <gml:boundedBy><gml:Envelope srsDimension="3" srsName="urn:ogc:def:crs:EPSG::4326"><gml:lowerCorner>59 10 1</gml:lowerCorner><gml:upperCorner>61 12 4</gml:upperCorner></gml:Envelope></gml:boundedBy>
      <ogr:geometryProperty><gml:MultiCurve srsName="urn:ogc:def:crs:EPSG::4326" gml:id="lines.geom.1"><gml:curveMember><gml:LineString gml:id="lines.geom.1.0"><gml:posList srsDimension="3">59 10 1 60 11 2</gml:posList></gml:LineString></gml:curveMember><gml:curveMember><gml:LineString gml:id="lines.geom.1.1"><gml:posList srsDimension="3">60.0 11.5 3 61 12 4</gml:posList></gml:LineString></gml:curveMember></gml:MultiCurve></ogr:geometryProperty>
      <ogr:name>E18</ogr:name>
      <ogr:len>1</ogr:len>
    </ogr:lines>
  </ogr:featureMember>
</ogr:FeatureCollection>
