<?xml version="1.0" encoding="utf-8" ?>
<ogr:FeatureCollection
     xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
     xsi:schemaLocation="http://ogr.maptools.org/ poly.xsd"
     xmlns:ogr="http://ogr.maptools.org/"
     xmlns:gml="http://www.opengis.net/gml">
  <gml:boundedBy><gml:Envelope srsName="urn:ogc:def:crs:EPSG::4326"><gml:lowerCorner>59.9 5.3</gml:lowerCorner><gml:upperCorner>60.6 10.78</gml:upperCorner></gml:Envelope></gml:boundedBy>
                                                                                                                                                                  
  <ogr:featureMember>
    <ogr:poly gml:id="poly.0">
      <gml:boundedBy><gml:Envelope srsName="urn:ogc:def:crs:EPSG::4326"><gml:lowerCorner>59.9 10.7</gml:lowerCorner><gml:upperCorner>59.95 10.78</gml:upperCorner></gml:Envelope></gml:boundedBy>
      <ogr:geometryProperty><gml:Polygon srsName="urn:ogc:def:crs:EPSG::4326"><gml:exterior><gml:LinearRing><gml:posList>59.9 10.7 59.9 10.78 59.95 10.78 59.95 10.7 59.9 10.7</gml:posList></gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing><gml:posList>59.91 10.72 59.93 10.72 59.93 10.74 59.91 10.72</gml:posList></gml:LinearRing></gml:interior></gml:Polygon></ogr:geometryProperty>
      <ogr:navn>Sørli</ogr:navn>
      <ogr:areal>1234.5</ogr:areal>
      <ogr:nr>7</ogr:nr>
      <ogr:dato>2021-06-01</ogr:dato>
    </ogr:poly>
  </ogr:featureMember>
  <ogr:featureMember>
    <ogr:poly gml:id="poly.1">
      <gml:boundedBy><gml:Envelope srsName="urn:ogc:def:crs:EPSG::4326"><gml:lowerCorner>60.3 5.3</gml:lowerCorner><gml:upperCorner>60.6 5.6</gml:upperCorner></gml:Envelope></gml:boundedBy>
      <ogr:geometryProperty><gml:MultiSurface srsName="urn:ogc:def:crs:EPSG::4326"><gml:surfaceMember><gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>60.3 5.3 60.4 5.3 60.4 5.4 60.3 5.3</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon></gml:surfaceMember><gml:surfaceMember><gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>60.5 5.5 60.6 5.5 60.6 5.6 60.5 5.5</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon></gml:surfaceMember></gml:MultiSurface></ogr:geometryProperty>
      <ogr:navn>Øya</ogr:navn>
      <ogr:areal>12</ogr:areal>
      <ogr:nr>8</ogr:nr>
      <ogr:dato xsi:nil="true"/>
    </ogr:poly>
  </ogr:featureMember>
</ogr:FeatureCollection>
