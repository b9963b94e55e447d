[HeaderNumber]
1
[KeyOptions]
30
0
if p(v700^a) then v700^a else if p(v710^a) then v710^a else v711^a fi fi
30
0
&uf('+7W30#',&uf('+9I|',&uf('+3D%C2%88'),'|||',&uf('+9I|',&uf('+3D%C2%89'),'|||',&uf('G0',&uf('+3D%C2%88'),v200^a),&uf('GC',&uf('+3D%C2%89'),v200^a)))),if &uf('+961.1#',&uf('+7R30,1')) = ' ' then &uf('+7W30#',&uf('+961*1#',&uf('+7R30,1'))) fi,&uf('+7R30,1')
[HeaderFormat]
'<h3>',if p(v700^a) or p(v710^a) or p(v711^a) then &uf('+3H',if p(v700^a) then v700^a else if p(v710^a) then v710^a else v711^a fi fi) else '~~No author~~' fi,'</h3>'
